// The orvanta-signal command line: where the token may come from, and what is refused.
#include "command_line.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>

namespace orvanta::server::test {
namespace {

// Each test fills a map that stands in for the environment, hands an argument list to
// parseCommandLine through parse(), and checks the config, error, warnings or help flag that comes
// back. The variable lookup is a callback over that map, so a test sets just the variables it
// cares about. Token files are real files in the temporary directory, because their permission
// bits matter, and TearDown removes them. The table tests reuse one fixture for many cases, so
// they reset the map before each parse.
class CommandLineTest : public ::testing::Test {
protected:
    // HOME gives the state file a default folder. Without it the parser adds a warning about
    // keeping state in memory, which would break tests that expect no warnings.
    CommandLineTest() { env["HOME"] = "/home/nurse"; }

    // The arguments start at the first option; there is no program name in front.
    ParsedCommandLine parse(std::vector<std::string> args) {
        return parseCommandLine(args, [this](const char* name) -> std::optional<std::string> {
            auto it = env.find(name);
            // An absent variable is nullopt, which stays distinct from one set to an empty string.
            if (it == env.end()) return std::nullopt;
            return it->second;
        });
    }
    std::string writeTokenFile(const std::string& contents, int mode) {
        // The process id separates test programs running at once, the counter separates files
        // within one test: process 4321 gets orvanta-token-4321-0, then orvanta-token-4321-1.
        auto path = std::filesystem::temp_directory_path() /
                    ("orvanta-token-" + std::to_string(::getpid()) + "-" + std::to_string(files++));
        // The unnamed stream closes at the end of this statement, so the contents are written
        // before the parser opens the file. The chmod that follows sets the exact mode, whatever
        // the umask left.
        std::ofstream(path) << contents;
        ::chmod(path.c_str(), mode);
        created.push_back(path);
        return path.string();
    }
    void TearDown() override {
        for (const auto& path : created) std::filesystem::remove(path);
    }

    std::map<std::string, std::string> env;
    std::vector<std::filesystem::path> created;
    int files = 0;
};

TEST_F(CommandLineTest, RunsWithTheEnvironmentTokenAndDefaults) {
    env["ORVANTA_SIGNAL_TOKEN"] = "abc123def456ghi";
    auto parsed = parse({});
    // ASSERT rather than EXPECT, since the lines below dereference config, which is empty after a
    // refusal.
    ASSERT_TRUE(parsed.config) << parsed.error;
    EXPECT_EQ(parsed.config->options.token, "abc123def456ghi");
    EXPECT_EQ(parsed.config->options.host, "127.0.0.1");
    EXPECT_EQ(parsed.config->options.port, 8787);
    EXPECT_TRUE(parsed.config->options.certFile.empty());
}

TEST_F(CommandLineTest, ReadsOptions) {
    env["ORVANTA_SIGNAL_TOKEN"] = "tok";
    env["ORVANTA_SIGNAL_WEBHOOK_SECRET"] = "hook-secret";
    // Both spellings are covered, "--name value" and "--name=value".
    auto parsed = parse({"--listen", "[::1]:9000", "--poll-hold=2.5", "--peer-timeout", "10",
                         "--join-burst", "4", "--join-interval", "0", "--max-rooms", "7",
                         "--cert", "c.pem", "--key", "k.pem", "--webhook",
                         "https://push.example/hook", "--verbose"});
    ASSERT_TRUE(parsed.config) << parsed.error;
    const auto& o = parsed.config->options;
    // The brackets only keep the colons of the IPv6 address apart from the port; the host is
    // stored without them.
    EXPECT_EQ(o.host, "::1");
    EXPECT_EQ(o.port, 9000);
    // Fractions of a second survive: 2.5 becomes 2500 ms.
    EXPECT_EQ(o.pollHold, std::chrono::milliseconds(2500));
    EXPECT_EQ(o.peerTimeout, std::chrono::seconds(10));
    EXPECT_EQ(o.limits.joinBurst, 4u);
    // Zero is a valid interval, not a refused one; a RateLimiter built with 0s limits nothing.
    EXPECT_EQ(o.limits.joinInterval, std::chrono::milliseconds(0));
    EXPECT_EQ(o.limits.maxRooms, 7u);
    EXPECT_EQ(o.certFile, "c.pem");
    EXPECT_EQ(o.keyFile, "k.pem");
    EXPECT_EQ(parsed.config->webhookUrl, "https://push.example/hook");
    EXPECT_EQ(parsed.config->webhookSecret, "hook-secret");
    EXPECT_TRUE(parsed.config->verbose);
}

TEST_F(CommandLineTest, TokenFileWinsAndWarnsWhenOthersCanReadIt) {
    env["ORVANTA_SIGNAL_TOKEN"] = "fromenv";
    // The file ends in a newline, as most tools write it, and the token must come back without it.
    auto privateFile = parse({"--token-file", writeTokenFile("fromfile\n", 0600)});
    ASSERT_TRUE(privateFile.config) << privateFile.error;
    EXPECT_EQ(privateFile.config->options.token, "fromfile");
    EXPECT_TRUE(privateFile.warnings.empty());

    // Mode 0644 lets group and others read the file: the token is still accepted, at the price of
    // one warning.
    auto sharedFile = parse({"--token-file", writeTokenFile("fromfile", 0644)});
    ASSERT_TRUE(sharedFile.config);
    ASSERT_EQ(sharedFile.warnings.size(), 1u);
    EXPECT_NE(sharedFile.warnings[0].find("other users"), std::string::npos);
}

TEST_F(CommandLineTest, RefusesWhatItCannotRunWith) {
    // Rows that test something other than the token carry a valid one, so a missing token cannot
    // be the cause of the refusal. The first "--token" row has none and still expects the message
    // about the command line, so that refusal comes first. The upper bound of --poll-hold is
    // exclusive: 25 itself is refused.
    const struct {
        std::vector<std::string> args;
        bool withToken;
        const char* error;  // a part of the error text
    } cases[] = {
        {{}, false, "no access token"},
        {{"--token", "abc"}, false, "never read from the command line"},
        {{"--token=abc"}, true, "never read from the command line"},
        {{"--token-file", "/nonexistent/orvanta/token"}, true, "cannot read the token file"},
        {{"--listen", "8787"}, true, "--listen takes HOST:PORT"},
        {{"--listen", "127.0.0.1:99999"}, true, "--listen takes HOST:PORT"},
        {{"--poll-hold", "25"}, true, "below 25 seconds"},
        {{"--poll-hold", "soon"}, true, "number of seconds"},
        {{"--peer-timeout", "5", "--poll-hold", "10"}, true, "longer than --poll-hold"},
        {{"--cert", "c.pem"}, true, "go together"},
        {{"--webhook", "ftp://x/y"}, true, "webhook URL"},
        {{"--join-burst", "-1"}, true, "whole number"},
        {{"--listen"}, true, "needs a value"},
        {{"--frobnicate"}, true, "unknown option"},
    };
    for (const auto& c : cases) {
        // This also drops the HOME set by the constructor, and any token left by the previous row.
        env.clear();
        if (c.withToken) env["ORVANTA_SIGNAL_TOKEN"] = "tok";
        auto parsed = parse(c.args);
        // EXPECT lets the remaining rows run after one fails; the error text identifies the row.
        EXPECT_FALSE(parsed.config) << c.error;
        EXPECT_NE(parsed.error.find(c.error), std::string::npos)
            << "expected \"" << c.error << "\", got \"" << parsed.error << '"';
    }
    // Replaces the token left by the last row; the spaces make it invalid.
    env["ORVANTA_SIGNAL_TOKEN"] = "not a url-safe token";
    EXPECT_NE(parse({}).error.find("access token must be"), std::string::npos);
}

// Where armed rooms are kept: the service's state folder, else the user's, else memory with a
// warning; --state chooses, "none" keeps it in memory.
TEST_F(CommandLineTest, StateFileFollowsTheServiceThenTheUser) {
    struct Case {
        std::map<std::string, std::string> env;
        std::vector<std::string> args;
        std::string path;
        bool warns;
    };
    // STATE_DIRECTORY wins over HOME; of its colon-separated folders the first is used, and the
    // file goes straight into it. XDG_STATE_HOME also wins over HOME, and both of these get an
    // "orvanta" subfolder.
    const Case cases[] = {
        {{{"HOME", "/home/nurse"}}, {}, "/home/nurse/.local/state/orvanta/signal-state.sqlite3", false},
        {{{"HOME", "/home/nurse"}, {"XDG_STATE_HOME", "/srv/state"}}, {}, "/srv/state/orvanta/signal-state.sqlite3", false},
        {{{"HOME", "/home/nurse"}, {"STATE_DIRECTORY", "/var/lib/orvanta-signal:/var/lib/x"}},
         {},
         "/var/lib/orvanta-signal/signal-state.sqlite3",
         false},
        {{{"HOME", "/home/nurse"}}, {"--state", "/data/armed.db"}, "/data/armed.db", false},
        {{{"HOME", "/home/nurse"}}, {"--state", "none"}, "", false},
        {{}, {}, "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // Replaces the whole map, so the last row really runs without HOME. The token has to be
        // added afterwards or it would be wiped.
        env = c.env;
        env["ORVANTA_SIGNAL_TOKEN"] = "tok";
        auto parsed = parse(c.args);
        ASSERT_TRUE(parsed.config) << parsed.error;
        // An empty path means memory, both when "none" asks for it and when no folder is found;
        // only the warning count tells the two apart.
        EXPECT_EQ(parsed.config->options.statePath, c.path);
        EXPECT_EQ(parsed.warnings.size(), c.warns ? 1u : 0u);
    }
}

// With Redis the armed rooms live there: no state file, whatever --state says; a password belongs
// in the environment, where other users cannot read it.
TEST_F(CommandLineTest, RedisReplacesTheStateFile) {
    struct Case {
        std::map<std::string, std::string> env;
        std::vector<std::string> args;
        std::string url;        // empty: refused
        std::size_t warnings;
        std::string errorPart;  // for a refusal
    };
    // A password in the argument costs one warning, the same password from the environment none. A
    // --state path that Redis overrides also costs one, while "none" does not conflict and stays
    // silent.
    const Case cases[] = {
        {{}, {"--redis", "redis://10.0.0.5:6380/2"}, "redis://10.0.0.5:6380/2", 0, ""},
        {{{"ORVANTA_SIGNAL_REDIS_URL", "redis://:secret@10.0.0.5"}}, {}, "redis://:secret@10.0.0.5", 0, ""},
        {{}, {"--redis", "redis://:secret@10.0.0.5"}, "redis://:secret@10.0.0.5", 1, ""},
        {{}, {"--redis", "unix:///run/redis.sock", "--state", "/data/armed.db"}, "unix:///run/redis.sock", 1, ""},
        {{}, {"--redis", "unix:///run/redis.sock", "--state", "none"}, "unix:///run/redis.sock", 0, ""},
        {{}, {"--redis", "http://10.0.0.5"}, "", 0, "Redis URL must be"},
        {{}, {"--redis", "redis://10.0.0.5:99999"}, "", 0, "Redis URL must be"},
        {{}, {"--redis", "redis://h", "--redis-connections", "0"}, "", 0, "1 to 64"},
    };
    for (const auto& c : cases) {
        // In each row with arguments the second one is the URL; the row without arguments takes it
        // from the environment.
        SCOPED_TRACE(c.args.empty() ? "environment" : c.args[1]);
        env = c.env;
        // With HOME set a state file would have a default path, so the empty statePath checked
        // below is due to Redis.
        env["HOME"] = "/home/nurse";
        env["ORVANTA_SIGNAL_TOKEN"] = "tok";
        auto parsed = parse(c.args);
        if (c.url.empty()) {
            EXPECT_FALSE(parsed.config);
            EXPECT_NE(parsed.error.find(c.errorPart), std::string::npos) << parsed.error;
            // A refused row has no config to look into, so it must skip the checks below.
            continue;
        }
        ASSERT_TRUE(parsed.config) << parsed.error;
        EXPECT_EQ(parsed.config->options.redisUrl, c.url);
        EXPECT_EQ(parsed.config->options.statePath, "");
        EXPECT_EQ(parsed.warnings.size(), c.warnings);
        // "secret" is the password used in the table: a warning may mention that there is a
        // password but must not repeat it.
        for (const auto& warning : parsed.warnings) EXPECT_EQ(warning.find("secret"), std::string::npos) << warning;
    }
}

TEST_F(CommandLineTest, HelpNeedsNoToken) {
    // The map holds only HOME here, so help is answered before the token is required.
    auto parsed = parse({"--help"});
    EXPECT_TRUE(parsed.help);
    EXPECT_NE(usageText().find("ORVANTA_SIGNAL_TOKEN"), std::string::npos);
}

}  // namespace
}  // namespace orvanta::server::test
