/*
 * Turns arguments and environment variables into a checked configuration, or into a help request
 * or an error text. parseCommandLine first walks all the arguments, then checks options that
 * depend on each other, and then fills the token, Redis URL, state path and webhook from the
 * environment where no argument gave them. The helpers throw Failure on bad input, and a single
 * catch at the end turns it into the error text. Warnings are gathered along the way and do not
 * stop the program.
 */
#include "command_line.h"

#include "access_token.h"
#include "redis_connection.h"
#include "webhook_notifier.h"

#include <sys/stat.h>

#include <charconv>
#include <cmath>
#include <fstream>
#include <sstream>

namespace orvanta::server {
namespace {

constexpr const char* kTokenVariable = "ORVANTA_SIGNAL_TOKEN";
constexpr const char* kWebhookUrlVariable = "ORVANTA_SIGNAL_WEBHOOK_URL";
constexpr const char* kWebhookSecretVariable = "ORVANTA_SIGNAL_WEBHOOK_SECRET";
constexpr const char* kRedisUrlVariable = "ORVANTA_SIGNAL_REDIS_URL";

// Carries the text shown to the user from any depth of parsing to the catch in parseCommandLine.
// It is not a std::exception, so exceptions of the library are not caught there and pass on to the
// caller.
struct Failure {
    std::string text;
};

// Writes to options only after host and port have both passed, so a refused text leaves the
// defaults as they were. The host is not resolved or checked here beyond being non-empty.
bool parseListen(const std::string& text, ServerOptions& options) {
    // The last colon separates the port, since an IPv6 host has colons of its own: [::1]:8787
    // splits into [::1] and 8787. A text that starts with its only colon has no host and is
    // refused.
    const auto colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0) return false;
    std::string host = text.substr(0, colon);
    // The brackets only keep host and port apart in the text; the stored host is the bare address,
    // ::1 in the example. An empty pair of brackets is left as it is.
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    const std::string port = text.substr(colon + 1);
    unsigned value = 0;
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    // The end pointer must reach the end of the text, or 80x would pass as 80. The range check
    // comes before the cast to 16 bits, which would turn 65536 into 0. Port 0 is accepted.
    if (ec != std::errc() || end != port.data() + port.size() || value > 65535 || port.empty()) {
        return false;
    }
    options.host = host;
    options.port = static_cast<std::uint16_t>(value);
    return true;
}

// Reads a decimal number of seconds, so 0.5 gives 500 ms. The option's name is passed in only for
// the error text.
std::chrono::milliseconds seconds(const std::string& option, const std::string& text) {
    double value = -1;
    std::istringstream in(text);
    in >> value;
    // Reading must stop at the end of the text, which refuses 20s and also 20 followed by a space.
    // The upper bound of one day keeps the multiplication below far from overflow.
    if (!in || !in.eof() || !std::isfinite(value) || value < 0 || value > 86400) {
        throw Failure{option + " takes a number of seconds"};
    }
    // The cast drops fractions of a millisecond: 0.0005 becomes 0 ms, so a caller that needs a
    // positive time must check the result, as --poll-hold does.
    return std::chrono::milliseconds(static_cast<long long>(value * 1000));
}

// Accepts digits only: a sign, a space, a fraction or a number too large for size_t is refused.
// Zero passes, and callers that cannot use it check for it themselves.
std::size_t count(const std::string& option, const std::string& text) {
    std::size_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) {
        throw Failure{option + " takes a whole number"};
    }
    return value;
}

std::string readTokenFile(const std::string& path, std::vector<std::string>& warnings) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw Failure{"cannot read the token file " + path};
    std::string token((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Editors and echo end a file with a newline, which would otherwise become part of the token.
    // Only the end is trimmed; white space at the start or inside stays and fails the later
    // character check.
    while (!token.empty() && (token.back() == '\n' || token.back() == '\r' ||
                              token.back() == ' ' || token.back() == '\t')) {
        token.pop_back();
    }
    struct stat info {};
    // Any permission bit for group or others triggers the warning: mode 0640 does, 0600 does not.
    // The token is used either way, and a failing stat just leaves the warning out.
    if (::stat(path.c_str(), &info) == 0 && (info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        warnings.push_back("the token file " + path +
                           " can be read by other users; consider chmod 600");
    }
    return token;
}

}  // namespace

std::string usageText() {
    return R"(Usage: orvanta-signal [options]

The Orvanta signaling server: rooms, long-poll relay, armed state and alert fan-out on one
endpoint, /signal.php.

The access token is read from the environment variable ORVANTA_SIGNAL_TOKEN or from the file
given with --token-file (never from the command line, where other users can read it). Without a
token the server does not start.

Options:
  --listen HOST:PORT      address to serve on (default 127.0.0.1:8787; IPv6 as [::1]:8787)
  --token-file PATH       file holding the access token (trailing newline ignored)
  --cert PATH --key PATH  serve HTTPS with this PEM certificate chain and private key
  --poll-hold SECONDS     how long a poll waits for messages (default 20, below 25)
  --peer-timeout SECONDS  a station silent this long is gone for the others (default 45)
  --join-burst N          guessed joins per client address before the limit (default 10): a viewer
                          joining a room no camera holds, a camera joining another camera's room
  --join-interval SECONDS one more join per this interval (default 30; 0 turns the limit off)
  --max-rooms N           rooms at the same time (default 10000)
  --webhook URL           post alerts of armed rooms to this http(s) URL instead of logging
                          them (also ORVANTA_SIGNAL_WEBHOOK_URL; a bearer secret for it is read
                          from ORVANTA_SIGNAL_WEBHOOK_SECRET)
  --state PATH            SQLite file keeping armed rooms and push devices across restarts
                          (default: $STATE_DIRECTORY/signal-state.sqlite3 under systemd, else
                          $XDG_STATE_HOME/orvanta/ or ~/.local/state/orvanta/; "none": memory only).
                          Rooms and message queues stay in memory: after a restart the stations
                          join again by themselves. Not used with --redis
  --redis URL             share rooms, queues, peer time-outs, the per-address limits, armed
                          rooms and push devices with every instance given the same Redis:
                          redis://[[user]:password@]host[:port][/db] or unix:///path[?db=N]
                          (also ORVANTA_SIGNAL_REDIS_URL, the place for a URL with a password).
                          Put the instances behind one load balancer; a station may poll any of
                          them. Keep the data with appendonly yes, appendfsync everysec in Redis
  --redis-connections N   Redis connections (worker threads) per instance (default 4); held
                          polls use none of them
  --verbose               log joins, departures and time-outs, and each alert a camera
                          reports with a running count per reason (room PINs masked)
  --help                  show this text

SIGINT or SIGTERM answers held polls and stops.
)";
}

// Where the state file goes when --state is not given; empty when the environment names no place.
static std::string defaultStatePath(const std::function<std::optional<std::string>(const char*)>& getEnv) {
    constexpr const char* kFile = "signal-state.sqlite3";
    // A variable set to an empty text counts as unset; otherwise an empty HOME would give a path
    // starting at the file system's root.
    auto set = [&](const char* name) -> std::optional<std::string> {
        auto v = getEnv(name);
        if (!v || v->empty()) return std::nullopt;
        return v;
    };
    // systemd's StateDirectory= (the first of a colon-separated list).
    if (auto dir = set("STATE_DIRECTORY")) return dir->substr(0, dir->find(':')) + "/" + kFile;
    if (auto dir = set("XDG_STATE_HOME")) return *dir + "/orvanta/" + kFile;
    if (auto home = set("HOME")) return *home + "/.local/state/orvanta/" + kFile;
    return {};
}

// Exactly one outcome is reported: config, help or error. Warnings may come with any of them that
// is reached after they were added.
ParsedCommandLine parseCommandLine(
    const std::vector<std::string>& args,
    const std::function<std::optional<std::string>(const char*)>& getEnv) {
    ParsedCommandLine result;
    CommandLine config;
    // usageText names this port as the default, so the two have to change together.
    config.options.port = 8787;
    std::string tokenFile;
    std::optional<std::string> statePath;
    bool redisFromArguments = false;
    try {
        for (std::size_t i = 0; i < args.size(); ++i) {
            std::string option = args[i];
            std::optional<std::string> inlineValue;
            if (const auto eq = option.find('='); option.starts_with("--") && eq != std::string::npos) {
                inlineValue = option.substr(eq + 1);
                option = option.substr(0, eq);
            }
            // Takes the inline value if there is one, otherwise the next argument, and moves i so
            // that the loop does not read that argument as an option. Each call may consume an
            // argument, so a branch must call it once at most.
            auto value = [&]() -> std::string {
                if (inlineValue) return *inlineValue;
                if (i + 1 >= args.size()) throw Failure{option + " needs a value"};
                return args[++i];
            };
            // Returns at once, so help works without a token and later arguments are not looked
            // at. An error in an earlier argument still comes first.
            if (option == "--help" || option == "-h") {
                result.help = true;
                return result;
            } else if (option == "--token") {
                throw Failure{"the access token is never read from the command line (other users "
                              "can see it there); set ORVANTA_SIGNAL_TOKEN or use --token-file"};
            } else if (option == "--listen") {
                if (!parseListen(value(), config.options)) {
                    throw Failure{"--listen takes HOST:PORT, for example 127.0.0.1:8787"};
                }
            } else if (option == "--token-file") {
                tokenFile = value();
            } else if (option == "--cert") {
                config.options.certFile = value();
            } else if (option == "--key") {
                config.options.keyFile = value();
            } else if (option == "--poll-hold") {
                config.options.pollHold = seconds(option, value());
                // This also catches tiny values that seconds has cut to 0 ms.
                if (config.options.pollHold <= std::chrono::milliseconds(0) ||
                    config.options.pollHold >= std::chrono::seconds(25)) {
                    throw Failure{"--poll-hold must be above 0 and below 25 seconds"};
                }
            } else if (option == "--peer-timeout") {
                config.options.peerTimeout = seconds(option, value());
            } else if (option == "--join-burst") {
                config.options.limits.joinBurst = count(option, value());
            } else if (option == "--join-interval") {
                config.options.limits.joinInterval = seconds(option, value());
            } else if (option == "--max-rooms") {
                config.options.limits.maxRooms = count(option, value());
            } else if (option == "--webhook") {
                config.webhookUrl = value();
            } else if (option == "--state") {
                statePath = value();
                // An empty path would end up as the empty statePath that also stands for memory
                // only, so keeping no file has to be asked for with the word none.
                if (statePath->empty()) throw Failure{"--state needs a path, or none"};
            } else if (option == "--redis") {
                config.options.redisUrl = value();
                redisFromArguments = true;
            } else if (option == "--redis-connections") {
                config.options.redisConnections = count(option, value());
                if (config.options.redisConnections == 0 || config.options.redisConnections > 64) {
                    throw Failure{"--redis-connections takes 1 to 64"};
                }
            } else if (option == "--verbose") {
                config.verbose = true;
            } else {
                throw Failure{"unknown option " + option};
            }
        }
        // The checks on pairs of options wait until the loop is done, so the order of the
        // arguments does not matter.
        if (config.options.certFile.empty() != config.options.keyFile.empty()) {
            throw Failure{"--cert and --key go together"};
        }
        // A station is silent while its poll is held, so with a time-out no longer than the hold
        // it could be counted as gone while still waiting. Equal values are refused too.
        if (config.options.peerTimeout <= config.options.pollHold) {
            throw Failure{"--peer-timeout must be longer than --poll-hold"};
        }
        // A given token file wins over the environment variable, even when it turns out empty: the
        // variable is not tried as a fallback.
        if (!tokenFile.empty()) {
            config.options.token = readTokenFile(tokenFile, result.warnings);
        } else if (auto token = getEnv(kTokenVariable)) {
            config.options.token = *token;
        }
        // Kept apart from the check below so that a missing token gets advice on where to set it,
        // not a list of allowed characters.
        if (config.options.token.empty()) {
            throw Failure{"no access token: set ORVANTA_SIGNAL_TOKEN or use --token-file"};
        }
        if (!AccessToken::isUsable(config.options.token)) {
            throw Failure{"the access token must be 1 to 256 characters A-Z a-z 0-9 - . _ ~"};
        }
        if (config.options.redisUrl.empty()) {
            if (auto url = getEnv(kRedisUrlVariable)) config.options.redisUrl = *url;
        }
        if (!config.options.redisUrl.empty()) {
            // Parsed here only to refuse a bad URL before the server starts and to see whether it
            // holds a password; the options keep the text.
            auto address = parseRedisUrl(config.options.redisUrl);
            if (!address) {
                throw Failure{"the Redis URL must be redis://[[user]:password@]host[:port][/db] or unix:///path"};
            }
            // A password from the environment variable gives no warning, since only the arguments
            // are open to other users.
            if (redisFromArguments && !address->password.empty()) {
                result.warnings.push_back("the Redis password in --redis can be read by other users of this "
                                          "machine; set ORVANTA_SIGNAL_REDIS_URL instead");
            }
            // Armed rooms live in Redis then; a state file beside it would only disagree with it.
            if (statePath && *statePath != "none") {
                result.warnings.push_back("--state is not used with --redis: armed rooms are kept in Redis");
            }
            // Setting none also keeps the default path below from being looked up, along with its
            // warning about a missing folder.
            statePath = "none";
        }
        if (!statePath) {
            statePath = defaultStatePath(getEnv);
            if (statePath->empty()) {
                result.warnings.push_back(
                    "no state folder (STATE_DIRECTORY, XDG_STATE_HOME and HOME are unset): armed rooms are kept in "
                    "memory only and a restart forgets them; give --state PATH");
            }
        }
        // From here on an empty path is the one sign for no state file, whether it came from none,
        // from Redis or from an environment without a folder.
        config.options.statePath = *statePath == "none" ? std::string() : *statePath;
        if (config.webhookUrl.empty()) {
            if (auto url = getEnv(kWebhookUrlVariable)) config.webhookUrl = *url;
        }
        if (!config.webhookUrl.empty()) {
            if (!parseWebhookUrl(config.webhookUrl)) {
                throw Failure{"the webhook URL must be http(s)://host[:port]/path"};
            }
            // The secret is looked up only when a webhook is in use; an unset variable leaves it
            // empty.
            config.webhookSecret = getEnv(kWebhookSecretVariable).value_or("");
        }
    } catch (const Failure& failure) {
        // The half-filled config is dropped, so a caller cannot start the server with it; warnings
        // gathered so far stay in the result.
        result.error = failure.text;
        return result;
    }
    result.config = std::move(config);
    return result;
}

}  // namespace orvanta::server
