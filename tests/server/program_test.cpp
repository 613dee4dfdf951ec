// The orvanta-signal program as an operator runs it: token from the environment only, a clear
// refusal without one, and a clean exit on SIGTERM.
#include "test_http_client.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace orvanta::server::test {
namespace {

constexpr const char* kToken = "pr0gramt0ken123";

// The program running with the given arguments and token; its standard error is captured.
class Program {
public:
    Program(std::vector<std::string> args, const char* token) {
        // Everything the child needs is prepared before fork(): after it, only calls that are
        // safe in a copy of a multi-threaded process.
        std::vector<std::string> env;
        for (char** entry = environ; *entry; ++entry) {
            if (std::string_view(*entry).rfind("ORVANTA_SIGNAL_TOKEN=", 0) != 0) env.emplace_back(*entry);
        }
        if (token) env.push_back(std::string("ORVANTA_SIGNAL_TOKEN=") + token);
        std::vector<char*> envp;
        for (auto& entry : env) envp.push_back(entry.data());
        envp.push_back(nullptr);
        std::vector<char*> argv{const_cast<char*>(ORVANTA_SIGNAL_PROGRAM)};
        for (auto& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);

        int fds[2];
        if (::pipe(fds) != 0) throw std::runtime_error("pipe");
        _pid = ::fork();
        if (_pid == 0) {
            ::dup2(fds[1], STDERR_FILENO);
            ::close(fds[0]);
            ::close(fds[1]);
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        ::close(fds[1]);
        _stderr = fds[0];
    }
    ~Program() {
        if (_pid > 0 && !_exitCode) {
            ::kill(_pid, SIGKILL);
            ::waitpid(_pid, nullptr, 0);
        }
        ::close(_stderr);
    }

    // Reads standard error until `text` appears in it; everything read so far is kept.
    bool waitForOutput(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (output.find(text) == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !readOutput(left)) return false;
        }
        return true;
    }
    // The exit code, once the program ends within the time-out.
    std::optional<int> waitForExit(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (!_exitCode && std::chrono::steady_clock::now() < end) {
            int status = 0;
            if (::waitpid(_pid, &status, WNOHANG) == _pid) {
                _exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            } else {
                readOutput(std::chrono::milliseconds(20));  // a full pipe would block the program
            }
        }
        // What it wrote last is still in the pipe.
        while (_exitCode && readOutput(std::chrono::milliseconds(1000))) {
        }
        return _exitCode;
    }
    void signal(int number) { ::kill(_pid, number); }

    std::string output;

private:
    // Appends what standard error has within the time-out; false when nothing more will come.
    bool readOutput(std::chrono::milliseconds timeout) {
        pollfd fd{_stderr, POLLIN, 0};
        if (::poll(&fd, 1, static_cast<int>(timeout.count())) <= 0) return false;
        char chunk[512];
        const auto got = ::read(_stderr, chunk, sizeof chunk);
        if (got <= 0) return false;
        output.append(chunk, static_cast<std::size_t>(got));
        return true;
    }

    pid_t _pid = -1;
    int _stderr = -1;
    std::optional<int> _exitCode;
};

TEST(ProgramTest, ServesWithTheEnvironmentTokenAndStopsOnSigterm) {
    Program program({"--listen", "127.0.0.1:0"}, kToken);
    ASSERT_TRUE(program.waitForOutput(" (http)\n")) << program.output;
    const auto at = program.output.find("listening on 127.0.0.1:");
    ASSERT_NE(at, std::string::npos) << program.output;
    const auto port = static_cast<std::uint16_t>(std::stoi(program.output.substr(at + 23)));

    EXPECT_EQ(httpRequest(port, http::verb::get, std::string("/signal.php?token=") + kToken).json(),
              (Json{{"ok", true}}));
    EXPECT_EQ(httpRequest(port, http::verb::get, "/signal.php?token=guess").status, 403u);

    program.signal(SIGTERM);
    EXPECT_EQ(program.waitForExit(), 0) << program.output;
    EXPECT_NE(program.output.find("received SIGTERM, stopping"), std::string::npos) << program.output;
    EXPECT_EQ(program.output.find(kToken), std::string::npos) << program.output;
    EXPECT_EQ(program.output.find("guess"), std::string::npos) << program.output;
}

TEST(ProgramTest, RefusesToStartWithoutATokenOrWithOneOnTheCommandLine) {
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
    std::filesystem::remove_all(dir);
    const std::string path = (dir / "state.sqlite3").string();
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
        Program second({"--listen", "127.0.0.1:0", "--state", path}, kToken);
        const auto port = started(second);
        ASSERT_NE(port, 0) << second.output;
        EXPECT_EQ(httpRequest(port, http::verb::post, target, R"({"action":"get_armed","roomId":"246810"})").json(),
                  (Json{{"ok", true}, {"armed", true}}));
        second.signal(SIGTERM);
        EXPECT_EQ(second.waitForExit(), 0) << second.output;
    }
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
