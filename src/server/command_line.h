#pragma once

#include "signal_server.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace orvanta::server {

// What the orvanta-signal program runs with.
struct CommandLine {
    ServerOptions options;  // with the token
    std::string webhookUrl;
    std::string webhookSecret;
    bool verbose = false;
};

struct ParsedCommandLine {
    std::optional<CommandLine> config;  // set when the program should run
    bool help = false;                  // --help: print usageText() and exit successfully
    std::string error;                  // otherwise: why it cannot run
    std::vector<std::string> warnings;  // things to log before starting
};

// Reads the arguments (without the program name) and the environment through `getEnv`. The
// access token comes from ORVANTA_SIGNAL_TOKEN or the file named by --token-file, never from an
// argument: other users of the machine can read a process's arguments.
ParsedCommandLine parseCommandLine(
    const std::vector<std::string>& args,
    const std::function<std::optional<std::string>(const char*)>& getEnv);

std::string usageText();

}  // namespace orvanta::server
