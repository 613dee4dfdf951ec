#pragma once

// A program as a child process (orvanta-signal unless another is named) with the given arguments
// and access token; its standard error is captured.

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace orvanta::server::test {

class Program {
public:
    Program(std::vector<std::string> args, const char* token, std::string program = ORVANTA_SIGNAL_PROGRAM) {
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
        std::vector<char*> argv{program.data()};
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
    // The port from the "listening on" line, once the program serves; 0 when it does not.
    std::uint16_t waitListening(std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        if (!waitForOutput(" (http)\n", timeout)) return 0;
        const auto at = output.find("listening on 127.0.0.1:");
        return at == std::string::npos ? 0 : static_cast<std::uint16_t>(std::stoi(output.substr(at + 23)));
    }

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

}  // namespace orvanta::server::test
