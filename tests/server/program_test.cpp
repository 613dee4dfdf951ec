// The orvanta-signal program as an operator runs it: token from the environment only, a clear
// refusal without one, and a clean exit on SIGTERM.
#include "program_process.h"
#include "test_http_client.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace orvanta::server::test {
namespace {

// The tests start the real program as a child, wait for text on its standard error, send it HTTP
// requests where it serves, and check its exit code and output. Listening on port 0 lets the
// system choose a free port, so the port must be read from the output before the first request.
// Checks on final output come after waitForExit(), which also drains what the child wrote last.
// The expected exit codes are 0 after SIGTERM, 2 for a refused command line and 1 for an unusable
// state file.
constexpr const char* kToken = "pr0gramt0ken123";

TEST(ProgramTest, ServesWithTheEnvironmentTokenAndStopsOnSigterm) {
    Program program({"--listen", "127.0.0.1:0"}, kToken);
    // Output can arrive in pieces; waiting for the end of the line keeps the port number from
    // being read half-written.
    ASSERT_TRUE(program.waitForOutput(" (http)\n")) << program.output;
    const auto at = program.output.find("listening on 127.0.0.1:");
    ASSERT_NE(at, std::string::npos) << program.output;
    const auto port = static_cast<std::uint16_t>(std::stoi(program.output.substr(at + 23)));

    EXPECT_EQ(httpRequest(port, http::verb::get, std::string("/signal.php?token=") + kToken).json(),
              (Json{{"ok", true}}));
    EXPECT_EQ(httpRequest(port, http::verb::get, "/signal.php?token=guess").status, 403u);

    program.signal(SIGTERM);
    // Death by an unhandled SIGTERM would be reported as 128 + 15 = 143, so 0 shows that the
    // program caught the signal and ended by itself.
    EXPECT_EQ(program.waitForExit(), 0) << program.output;
    EXPECT_NE(program.output.find("received SIGTERM, stopping"), std::string::npos) << program.output;
    // Neither the real token nor the wrong one from the refused request may show up in the log.
    EXPECT_EQ(program.output.find(kToken), std::string::npos) << program.output;
    EXPECT_EQ(program.output.find("guess"), std::string::npos) << program.output;
}

TEST(ProgramTest, RefusesToStartWithoutATokenOrWithOneOnTheCommandLine) {
    // With nullptr, Program also strips a token inherited from the shell that runs the tests.
    Program withoutToken({"--listen", "127.0.0.1:0"}, nullptr);
    EXPECT_EQ(withoutToken.waitForExit(), 2);
    EXPECT_NE(withoutToken.output.find("no access token"), std::string::npos) << withoutToken.output;

    Program tokenArgument({"--token", kToken}, nullptr);
    EXPECT_EQ(tokenArgument.waitForExit(), 2);
    EXPECT_NE(tokenArgument.output.find("never read from the command line"), std::string::npos)
        << tokenArgument.output;
}

// A restarted program answers get_armed as before; a state file it cannot use is a start-up
// error, not an empty state.
TEST(ProgramTest, ARestartKeepsTheArmedStateAndABadStateFileStopsTheStart) {
    const auto dir = std::filesystem::temp_directory_path() / ("orvanta-program-state-" + std::to_string(::getpid()));
    // A failed ASSERT leaves the folder behind, so leftovers are cleared first. The folder is not
    // created again here: the program has to do that itself.
    std::filesystem::remove_all(dir);
    const std::string path = (dir / "state.sqlite3").string();
    // ASSERT macros need a function returning void, so the lambda reports failure as 0 and its
    // callers assert on that.
    auto started = [&](Program& program) -> std::uint16_t {
        if (!program.waitForOutput(" (http)\n")) return 0;
        const auto at = program.output.find("listening on 127.0.0.1:");
        return at == std::string::npos ? 0 : static_cast<std::uint16_t>(std::stoi(program.output.substr(at + 23)));
    };
    const std::string target = std::string("/signal.php?token=") + kToken;
    {
        Program first({"--listen", "127.0.0.1:0", "--state", path}, kToken);
        const auto port = started(first);
        ASSERT_NE(port, 0) << first.output;
        EXPECT_EQ(httpRequest(port, http::verb::post, target, R"({"action":"set_armed","roomId":"246810","armed":true})").status,
                  200u);
        first.signal(SIGTERM);
        EXPECT_EQ(first.waitForExit(), 0) << first.output;
    }
    {
        // A new process on the same path, so the armed state can only have come from the file.
        Program second({"--listen", "127.0.0.1:0", "--state", path}, kToken);
        const auto port = started(second);
        ASSERT_NE(port, 0) << second.output;
        EXPECT_EQ(httpRequest(port, http::verb::post, target, R"({"action":"get_armed","roomId":"246810"})").json(),
                  (Json{{"ok", true}, {"armed", true}}));
        second.signal(SIGTERM);
        EXPECT_EQ(second.waitForExit(), 0) << second.output;
    }
    // Overwrites the database, header included. The SQLite side files go too, since a leftover
    // write-ahead log could bring valid pages back; removing one that does not exist is no error.
    std::ofstream(path, std::ios::trunc) << std::string(4096, '?');
    std::filesystem::remove(path + "-wal");
    std::filesystem::remove(path + "-shm");
    Program damaged({"--listen", "127.0.0.1:0", "--state", path}, kToken);
    EXPECT_EQ(damaged.waitForExit(), 1) << damaged.output;
    EXPECT_NE(damaged.output.find("damaged or not a database"), std::string::npos) << damaged.output;
    EXPECT_EQ(damaged.output.find("listening on"), std::string::npos) << damaged.output;
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace orvanta::server::test
