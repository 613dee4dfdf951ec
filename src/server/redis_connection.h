#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

struct redisContext;
struct redisReply;

namespace orvanta::server {

// Where the shared Redis is: redis://[[user]:password@]host[:port][/db] or unix:///path[?db=N].
struct RedisAddress {
    std::string host = "127.0.0.1";
    int port = 6379;
    std::string unixPath;  // set: a Unix socket instead of host and port
    std::string user;
    std::string password;  // secret: never logged
    int db = 0;

    // For log lines: the place without credentials.
    std::string describe() const;
};
std::optional<RedisAddress> parseRedisUrl(std::string_view url);

// The connection failed or Redis cannot be used (a wrong password, a wrong database number).
class RedisError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct RedisReplyDeleter {
    void operator()(redisReply* reply) const;
};
using RedisReply = std::unique_ptr<redisReply, RedisReplyDeleter>;

// A Lua script run by its SHA-1 digest, sent in full only when this Redis has not seen it yet.
struct RedisScript {
    explicit RedisScript(std::string source);
    std::string source;
    std::string sha1;
};

// One blocking connection to Redis (hiredis), used by one thread at a time. Every command has a
// time-out; a connection that failed once is broken for good and is replaced by its owner.
class RedisConnection {
public:
    // Connects, authenticates and selects the database. Throws RedisError.
    RedisConnection(const RedisAddress& address, std::chrono::milliseconds timeout);
    ~RedisConnection();
    RedisConnection(const RedisConnection&) = delete;
    RedisConnection& operator=(const RedisConnection&) = delete;

    // The reply, which may be a Redis error reply. Throws RedisError when the connection fails.
    RedisReply command(const std::vector<std::string>& args);
    // Runs a script with no declared keys (it names its keys itself) and these arguments. A Redis
    // error reply is thrown as RedisError too: a failing script is a bug or an unusable Redis.
    RedisReply eval(const RedisScript& script, const std::vector<std::string>& args);

    // For a subscriber: sends a command without waiting, and reads what Redis pushes.
    void send(const std::vector<std::string>& args);
    RedisReply read();
    // Reads wait without a time-out from now on: a subscriber waits for notices as long as it takes.
    void waitForever();
    // Makes a read blocked in another thread return with an error. Safe from any thread.
    void interrupt();
    bool broken() const { return _broken; }

private:
    [[noreturn]] void fail(const std::string& what);
    redisContext* _context = nullptr;
    int _fd = -1;
    bool _broken = false;
};

// Reading replies. Each throws RedisError when the reply does not have the expected shape.
long long replyInteger(const redisReply& reply);
std::string replyString(const redisReply& reply);
const redisReply& replyElement(const redisReply& reply, std::size_t index);
std::size_t replyElements(const redisReply& reply);

}  // namespace orvanta::server
