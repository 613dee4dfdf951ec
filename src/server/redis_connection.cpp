/*
 * Wraps a blocking hiredis connection in owned replies and exceptions. parseRedisUrl yields the
 * address from which the constructor connects, logs in and selects the database. After that,
 * command and eval do a full round trip, while send and read split it in two, for callers that
 * wait for replies. An I/O failure in any of these goes through fail, which marks the connection
 * broken; command and read then refuse further use, so a new connection is needed. The reply
 * helpers check a reply's type before they read it.
 */
#include "redis_connection.h"

#include <hiredis/hiredis.h>
#include <openssl/sha.h>
#include <sys/socket.h>

#include <charconv>
#include <cstdio>

namespace orvanta::server {
namespace {

// Accepts plain digits filling the whole text: "12" passes, while "", "12x", "-1" and a number too
// large for int do not.
std::optional<int> number(std::string_view text) {
    int value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty() || value < 0) return std::nullopt;
    return value;
}

// 1500 ms becomes 1 s and 500000 µs.
timeval toTimeval(std::chrono::milliseconds ms) {
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(ms.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((ms.count() % 1000) * 1000);
    return tv;
}

// The arrays only point into `args`. The explicit lengths let an argument contain spaces or zero
// bytes, since nothing is parsed as a command line. The result is null when the exchange itself
// failed.
RedisReply call(redisContext* context, const std::vector<std::string>& args) {
    std::vector<const char*> argv;
    std::vector<std::size_t> lengths;
    for (const auto& arg : args) {
        argv.push_back(arg.data());
        lengths.push_back(arg.size());
    }
    return RedisReply(static_cast<redisReply*>(
        redisCommandArgv(context, static_cast<int>(args.size()), argv.data(), lengths.data())));
}

}  // namespace

// Leaves out user and password, because this text ends up in error messages.
std::string RedisAddress::describe() const {
    if (!unixPath.empty()) return "unix:" + unixPath + (db ? " db " + std::to_string(db) : "");
    return host + ":" + std::to_string(port) + (db ? " db " + std::to_string(db) : "");
}

std::optional<RedisAddress> parseRedisUrl(std::string_view url) {
    RedisAddress address;
    if (url.starts_with("unix://")) {
        std::string_view rest = url.substr(7);
        const auto query = rest.find('?');
        if (query != std::string_view::npos) {
            const std::string_view params = rest.substr(query + 1);
            rest = rest.substr(0, query);
            // `db` is the one parameter understood; anything else after the question mark, even a
            // second parameter, makes the whole URL invalid.
            if (!params.starts_with("db=")) return std::nullopt;
            auto db = number(params.substr(3));
            if (!db) return std::nullopt;
            address.db = *db;
        }
        // The path must be absolute, so a valid URL has three slashes after the colon.
        if (rest.empty() || rest.front() != '/') return std::nullopt;
        address.unixPath = std::string(rest);
        return address;
    }
    if (!url.starts_with("redis://")) return std::nullopt;
    std::string_view rest = url.substr(8);
    const auto slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    // A slash with nothing after it is accepted and keeps the default database.
    if (slash != std::string_view::npos && slash + 1 < rest.size()) {
        auto db = number(rest.substr(slash + 1));
        if (!db) return std::nullopt;
        address.db = *db;
    }
    // The last @ separates the credentials, so a password may contain one itself.
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
        const std::string_view credentials = authority.substr(0, at);
        authority = authority.substr(at + 1);
        // The first colon splits: "app:a:b" is user "app" with password "a:b". Without a colon the
        // whole text is the password.
        const auto colon = credentials.find(':');
        if (colon == std::string_view::npos) {
            address.password = std::string(credentials);
        } else {
            address.user = std::string(credentials.substr(0, colon));
            address.password = std::string(credentials.substr(colon + 1));
        }
    }
    std::string_view host = authority;
    // An IPv6 address contains colons, so brackets mark where it ends: "[::1]:6380" gives host
    // "::1" and port 6380. The brackets are not part of the stored host.
    if (!authority.empty() && authority.front() == '[') {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        host = authority.substr(1, close - 1);
        authority = authority.substr(close + 1);
        if (!authority.empty()) {
            if (authority.front() != ':') return std::nullopt;
            auto port = number(authority.substr(1));
            if (!port || *port > 65535 || *port == 0) return std::nullopt;
            address.port = *port;
        }
    } else if (const auto colon = authority.rfind(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        // A colon must be followed by a port from 1 to 65535; "cache:" is refused, while "cache"
        // keeps the default port.
        auto port = number(authority.substr(colon + 1));
        if (!port || *port > 65535 || *port == 0) return std::nullopt;
        address.port = *port;
    }
    if (host.empty()) return std::nullopt;
    address.host = std::string(host);
    return address;
}

void RedisReplyDeleter::operator()(redisReply* reply) const {
    if (reply) freeReplyObject(reply);
}

// Redis names a cached script by the SHA-1 of its text, so the digest is computed here once and
// eval can send it instead of the source.
RedisScript::RedisScript(std::string text) : source(std::move(text)) {
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(source.data()), source.size(), digest);
    char hex[3];
    for (unsigned char byte : digest) {
        // Two digits per byte keep leading zeros (10 becomes "0a"), which gives 40 characters in
        // all; the third place in `hex` is for the terminator.
        std::snprintf(hex, sizeof hex, "%02x", byte);
        sha1 += hex;
    }
}

RedisConnection::RedisConnection(const RedisAddress& address, std::chrono::milliseconds timeout) {
    const timeval tv = toTimeval(timeout);
    _context = address.unixPath.empty() ? redisConnectWithTimeout(address.host.c_str(), address.port, tv)
                                        : redisConnectUnixWithTimeout(address.unixPath.c_str(), tv);
    if (!_context) throw RedisError("cannot reach Redis at " + address.describe() + ": out of memory");
    if (_context->err) {
        // Copied first, because the message lives in the context that is freed next.
        const std::string why = _context->errstr;
        redisFree(_context);
        _context = nullptr;
        throw RedisError("cannot reach Redis at " + address.describe() + ": " + why);
    }
    _fd = _context->fd;
    // The timeout given to connect covers only connecting; this one bounds the later reads and
    // writes.
    redisSetTimeout(_context, tv);
    redisEnableKeepAlive(_context);
    try {
        // command throws only when no reply arrives. A refusal is a normal reply of type error, so
        // it has to be checked here.
        auto check = [&](std::vector<std::string> args, const char* what) {
            auto reply = command(args);
            if (reply->type == REDIS_REPLY_ERROR) {
                // The reply names the problem (wrong password, no such database), never the secret.
                throw RedisError(std::string("Redis at ") + address.describe() + " refused " + what + ": " +
                                 std::string(reply->str, reply->len));
            }
        };
        // Login comes before SELECT, since a server that demands a password refuses other commands
        // until then.
        if (!address.password.empty()) {
            if (address.user.empty()) {
                check({"AUTH", address.password}, "the password");
            } else {
                check({"AUTH", address.user, address.password}, "the user and password");
            }
        }
        // A new connection starts in database 0, so that one needs no command.
        if (address.db != 0) check({"SELECT", std::to_string(address.db)}, "the database number");
    } catch (...) {
        // The destructor does not run for a constructor that throws.
        redisFree(_context);
        _context = nullptr;
        throw;
    }
}

RedisConnection::~RedisConnection() {
    if (_context) redisFree(_context);
}

// Always throws. hiredis cannot go on using a context after an error, hence the lasting flag.
void RedisConnection::fail(const std::string& what) {
    _broken = true;
    throw RedisError("Redis " + what + ": " + (_context && _context->errstr[0] ? _context->errstr : "no reply"));
}

// The returned reply is never null but may be an error reply, which the caller has to check; eval
// does so for scripts.
RedisReply RedisConnection::command(const std::vector<std::string>& args) {
    if (_broken) throw RedisError("Redis connection is broken");
    auto reply = call(_context, args);
    if (!reply) fail("command failed");
    return reply;
}

RedisReply RedisConnection::eval(const RedisScript& script, const std::vector<std::string>& args) {
    // The "0" is the number of keys: all of `args` reach the script as ARGV and none as KEYS.
    std::vector<std::string> request{"EVALSHA", script.sha1, "0"};
    request.insert(request.end(), args.begin(), args.end());
    auto reply = command(request);
    // The server does not have the script yet, for instance after a restart. Nothing has run, so
    // sending it again is harmless, and EVAL also caches it for the next EVALSHA.
    if (reply->type == REDIS_REPLY_ERROR && std::string_view(reply->str, reply->len).starts_with("NOSCRIPT")) {
        request[0] = "EVAL";
        request[1] = script.source;
        reply = command(request);
    }
    if (reply->type == REDIS_REPLY_ERROR) {
        throw RedisError("Redis script failed: " + std::string(reply->str, reply->len));
    }
    return reply;
}

// Only puts the command into the output buffer; the next read sends it. Replies come back in
// order, so a command call before the outstanding ones are read would get an earlier command's
// reply.
void RedisConnection::send(const std::vector<std::string>& args) {
    std::vector<const char*> argv;
    std::vector<std::size_t> lengths;
    for (const auto& arg : args) {
        argv.push_back(arg.data());
        lengths.push_back(arg.size());
    }
    if (redisAppendCommandArgv(_context, static_cast<int>(args.size()), argv.data(), lengths.data()) != REDIS_OK) {
        fail("command failed");
    }
}

RedisReply RedisConnection::read() {
    if (_broken) throw RedisError("Redis connection is broken");
    void* raw = nullptr;
    // A timeout counts as a failure too and breaks the connection, unless waitForever has lifted
    // it. Error replies are returned like any others.
    if (redisGetReply(_context, &raw) != REDIS_OK || !raw) fail("read failed");
    return RedisReply(static_cast<redisReply*>(raw));
}

// A zero timeout means none: read then blocks until a reply comes, the connection fails or
// interrupt is called.
void RedisConnection::waitForever() { redisSetTimeout(_context, timeval{}); }

void RedisConnection::interrupt() {
    // Shutting down instead of closing wakes a read blocked in another thread, which then fails,
    // while the descriptor still belongs to the context and cannot be reused by something else.
    if (_fd >= 0) ::shutdown(_fd, SHUT_RDWR);
}

long long replyInteger(const redisReply& reply) {
    if (reply.type == REDIS_REPLY_INTEGER) return reply.integer;
    if (reply.type == REDIS_REPLY_STRING) {
        long long value = 0;
        // Numbers may also arrive as text, so "42" is accepted; "42x" and an empty string throw.
        auto [end, ec] = std::from_chars(reply.str, reply.str + reply.len, value);
        if (ec == std::errc() && end == reply.str + reply.len) return value;
    }
    throw RedisError("unexpected Redis reply: not a number");
}

std::string replyString(const redisReply& reply) {
    if (reply.type == REDIS_REPLY_STRING || reply.type == REDIS_REPLY_STATUS) return std::string(reply.str, reply.len);
    if (reply.type == REDIS_REPLY_INTEGER) return std::to_string(reply.integer);
    // A missing value becomes an empty string, so callers cannot tell the two apart.
    if (reply.type == REDIS_REPLY_NIL) return {};
    throw RedisError("unexpected Redis reply: not a string");
}

// The reference points into `reply` and is valid only as long as that reply is.
const redisReply& replyElement(const redisReply& reply, std::size_t index) {
    if (reply.type != REDIS_REPLY_ARRAY || index >= reply.elements) {
        throw RedisError("unexpected Redis reply: missing element");
    }
    return *reply.element[index];
}

std::size_t replyElements(const redisReply& reply) {
    // A nil reply counts as an empty list, so a loop over the elements simply does not run.
    if (reply.type == REDIS_REPLY_NIL) return 0;
    if (reply.type != REDIS_REPLY_ARRAY) throw RedisError("unexpected Redis reply: not a list");
    return reply.elements;
}

}  // namespace orvanta::server
