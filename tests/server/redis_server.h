#pragma once

// A private redis-server for one test: a free loopback port, a directory of its own, nothing
// saved to disk, stopped and removed at the end.

#include "program_process.h"
#include "redis_connection.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>

namespace orvanta::server::test {

class RedisServer {
public:
    // The redis-server program, or empty when it is not installed.
    static std::string program() {
        for (const char* candidate : {"/usr/bin/redis-server", "/usr/local/bin/redis-server", "/usr/sbin/redis-server"}) {
            if (::access(candidate, X_OK) == 0) return candidate;
        }
        return {};
    }

    // Starts and waits for PING; started() tells whether it came up.
    RedisServer() {
        const std::string path = program();
        if (path.empty()) return;
        _dir = std::filesystem::temp_directory_path() /
               ("orvanta-redis-" + std::to_string(::getpid()) + "-" + std::to_string(++counter()));
        std::filesystem::remove_all(_dir);
        std::filesystem::create_directories(_dir);
        // A port taken between choosing and binding makes the start fail; another port is tried.
        for (int attempt = 0; attempt < 5 && !_started; ++attempt) {
            _port = freePort();
            _process = std::make_unique<Program>(
                std::vector<std::string>{"--port", std::to_string(_port), "--bind", "127.0.0.1", "--save", "",
                                         "--appendonly", "no", "--dir", _dir.string(), "--logfile",
                                         (_dir / "redis.log").string(), "--protected-mode", "yes"},
                nullptr, path);
            _started = waitForPing();
        }
    }
    ~RedisServer() {
        if (_process) {
            _process->signal(SIGTERM);
            _process->waitForExit();
        }
        if (!_dir.empty()) std::filesystem::remove_all(_dir);
    }

    bool started() const { return _started; }
    std::string url() const { return "redis://127.0.0.1:" + std::to_string(_port); }
    RedisAddress address() const { return *parseRedisUrl(url()); }
    // The number of clients connected now.
    long long connectedClients() const {
        RedisConnection connection(address(), std::chrono::seconds(5));
        auto reply = connection.command({"INFO", "clients"});
        const std::string info = replyString(*reply);
        const auto at = info.find("connected_clients:");
        return at == std::string::npos ? -1 : std::stoll(info.substr(at + 18));
    }

private:
    static int& counter() {
        static int value = 0;
        return value;
    }
    static int freePort() {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        ::close(fd);
        return ntohs(address.sin_port);
    }
    bool waitForPing() {
        for (int i = 0; i < 200; ++i) {
            try {
                RedisConnection connection(address(), std::chrono::seconds(2));
                if (replyString(*connection.command({"PING"})) == "PONG") return true;
            } catch (const RedisError&) {
            }
            if (_process->waitForExit(std::chrono::milliseconds(50))) return false;
        }
        return false;
    }

    std::filesystem::path _dir;
    int _port = 0;
    bool _started = false;
    std::unique_ptr<Program> _process;
};

}  // namespace orvanta::server::test
