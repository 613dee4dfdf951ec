/*
 * Writes log lines to standard error or to a sink set by the program, and shortens identifiers for
 * use in them. logLineLimited decides whether a line is due and passes it to logLine, which
 * applies the level and does the output. One mutex guards the sink and the output, another the
 * per-topic counters, and the two are not held together.
 */
#include "server_log.h"

#include "relay_reply.h"

#include <openssl/evp.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>
#include <unordered_map>

namespace orvanta::server {
namespace {

std::mutex g_mutex;
LogSink g_sink;
std::atomic<LogLevel> g_level{LogLevel::info};

const char* levelName(LogLevel level) {
    switch (level) {
        case LogLevel::debug: return "debug";
        case LogLevel::info: return "info";
        case LogLevel::warning: return "warning";
        case LogLevel::error: return "error";
    }
    return "?";
}

}  // namespace

// The level is atomic, so a dropped line costs no lock.
void logLine(LogLevel level, std::string_view text) {
    if (level < g_level.load()) return;
    std::lock_guard lock(g_mutex);
    // The sink runs with g_mutex held, so it must not call logLine or setLogSink, which would lock
    // the same mutex again.
    if (g_sink) {
        g_sink(level, text);
        return;
    }
    const auto now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm tm{};
    gmtime_r(&now, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &tm);
    // A string_view need not end in a null byte, so the length is passed along.
    std::fprintf(stderr, "%s orvanta-signal %s: %.*s\n", stamp, levelName(level),
                 static_cast<int>(text.size()), text.data());
}

void logLineLimited(LogLevel level, std::string_view topic, std::string_view text) {
    struct Topic {
        std::chrono::steady_clock::time_point last{};
        std::size_t held = 0;
    };
    // Entries are not removed, so topics should be a small set of fixed names rather than text
    // that varies.
    static std::mutex mutex;
    static std::unordered_map<std::string, Topic> topics;
    const auto now = std::chrono::steady_clock::now();
    std::string line(text);
    {
        std::lock_guard lock(mutex);
        Topic& entry = topics[std::string(topic)];
        // A default time point means this topic has not been logged yet, so its first line passes.
        if (entry.last != std::chrono::steady_clock::time_point{} &&
            now - entry.last < std::chrono::seconds(10)) {
            ++entry.held;
            return;
        }
        // If a line is written at 0 s and five more come before 10 s, one at 12 s ends with "(and
        // 5 more like it)".
        if (entry.held > 0) line += " (and " + std::to_string(entry.held) + " more like it)";
        entry.last = now;
        entry.held = 0;
    }
    logLine(level, line);
}

void setLogLevel(LogLevel level) { g_level.store(level); }

void setLogSink(LogSink sink) {
    // The lock waits for a line being written, so the old sink is no longer called once this
    // returns.
    std::lock_guard lock(g_mutex);
    g_sink = std::move(sink);
}

std::string maskRoom(std::string_view roomId) {
    if (roomId.size() <= 2) return std::string(roomId.size(), '*');
    return std::string(roomId.size() - 2, '*') + std::string(roomId.substr(roomId.size() - 2));
}

std::string maskPeer(std::string_view peerId) {
    if (peerId.size() <= 3) return std::string(peerId.size(), '*');
    return std::string(peerId.substr(0, 3)) + std::string(peerId.size() - 3, '*');
}

std::string fingerprint(std::string_view secret) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(secret.data(), secret.size(), digest, &length, EVP_sha256(), nullptr);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    // Four bytes of the digest give eight digits, high half first: 0xa7 becomes "a7".
    for (unsigned i = 0; i < 4 && i < length; ++i) {
        out += kHex[digest[i] >> 4];
        out += kHex[digest[i] & 0xf];
    }
    return out;
}

std::string quoted(std::string_view text) { return dumpJson(Json(std::string(text))); }

}  // namespace orvanta::server
