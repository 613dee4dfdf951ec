// orvanta-signal-load: a bounded load run against an in-process orvanta-signal on 127.0.0.1.
//   1. Held polls: how many concurrent long polls the server (one I/O thread) keeps, with the
//      memory the process needs for them.
//   2. Relay: pairs of stations, one sending to the other, each send waiting for its reply;
//      messages per second and the latency from send to receipt (p50, p99).
// Every figure is bounded in count and time, and the server is always a private loopback one.
#include "bench_http_client.h"
#include "redis_connection.h"
#include "server_log.h"
#include "signal_server.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace net = boost::asio;
using namespace orvanta::server;
using namespace orvanta::server::bench;
using Clock = std::chrono::steady_clock;

namespace {

// Serves as the server's access token and as the one each BenchConnection presents, so both ends
// must keep using this constant.
constexpr const char* kToken = "loadtesttoken01";
// These limits are inclusive and apply to the command line. readCount() also refuses 0, which is
// what lets relay() divide by settings.pairs.
constexpr std::size_t kMaxPolls = 20000;
constexpr std::size_t kMaxPairs = 1000;
constexpr std::size_t kMaxMessages = 200000;
constexpr int kMaxSeconds = 120;

// The defaults lie within the limits above. The seconds value bounds each wait separately:
// heldPolls() waits once and relay() twice, so 30 allows up to 90 s of waiting besides startup and
// shutdown.
struct Settings {
    std::size_t polls = 2000;
    std::size_t pairs = 50;
    std::size_t messages = 20000;
    int seconds = 30;
    std::string redisUrl;  // set: the server keeps its state in this (empty, private) Redis
};

// Reads the resident set size that Linux reports for this process. After the six characters of
// "VmRSS:", stoul skips the blanks and stops at the unit, so "VmRSS:   51200 kB" gives 51200. The
// result is 0 when the file or the line is absent.
std::size_t residentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stoul(line.substr(6));
    }
    return 0;
}

// Lifts the soft limit to the hard limit, which needs no privilege. The limit is read again
// afterwards because setrlimit may fail, so the caller gets the value really in force.
std::size_t raiseDescriptorLimit() {
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
    getrlimit(RLIMIT_NOFILE, &limit);
    return limit.rlim_cur;
}

// Each run starts on an empty Redis: rooms of the run before would still be there.
void clearRedis(const Settings& settings) {
    if (settings.redisUrl.empty()) return;
    // The parse result is dereferenced without a check because main() accepts a URL only once
    // parseRedisUrl() has succeeded on it. FLUSHDB then deletes every key of the selected
    // database.
    RedisConnection redis(*parseRedisUrl(settings.redisUrl), std::chrono::seconds(5));
    redis.command({"FLUSHDB"});
}

// Builds the options for one run and, as a side effect, empties Redis first, so call it before the
// server starts and not while one is running.
ServerOptions serverOptions(std::size_t stations, const Settings& settings) {
    clearRedis(settings);
    ServerOptions options;
    options.token = kToken;
    options.redisUrl = settings.redisUrl;
    options.pollHold = std::chrono::seconds(20);
    options.peerTimeout = std::chrono::seconds(120);
    // Leaves room for two connections per station and 100 spare: 50 relay pairs are 100 stations,
    // hence 300 connections. All clients come from the same loopback address, so the limit per
    // address has to be as high as the total.
    options.maxConnections = stations * 2 + 100;
    options.maxConnectionsPerAddress = options.maxConnections;
    options.limits.maxRooms = stations + 10;
    options.limits.joinInterval = std::chrono::milliseconds(0);  // one address opens every room
    options.limits.maxQueuedPerPeer = 4096;
    options.limits.maxQueuedBytesPerPeer = 8 * 1024 * 1024;
    options.shutdownGrace = std::chrono::seconds(10);
    return options;
}

// Sender and receiver run in the same process and read the same steady clock, so their timestamps
// can be subtracted directly.
std::uint64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
        .count();
}

// Checks the condition on the calling thread about every 5 ms, so whatever it reads must be safe
// to read while the client thread writes. The condition is tested before the deadline, so one that
// already holds succeeds even when the time is up.
template <class Condition>
bool waitFor(Condition condition, Clock::time_point deadline) {
    while (!condition()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// A station that joins and then polls (held) until the server closes its connection.
net::awaitable<void> pollingStation(std::uint16_t port, std::string room, std::string role,
                                    std::string peer, std::atomic<std::size_t>& joined) {
    // The strings are taken by value because the coroutine runs on after co_spawn returns. The
    // counter is a reference, so the caller must keep it alive until the client thread has been
    // joined.
    BenchConnection connection(co_await net::this_coro::executor, port, kToken);
    co_await connection.connect();
    co_await connection.post(stationRequest("join", room, role, peer).dump());
    ++joined;
    std::uint64_t since = 0;
    for (;;) {
        Json poll = stationRequest("poll", room, role, peer);
        // The cursor from the last reply goes into the next poll; a reply without one leaves it
        // unchanged. Polling again after each answer keeps the station counted as held when a
        // single poll runs out.
        poll["since"] = since;
        poll["wait"] = 1;
        PostResult result = co_await connection.post(poll.dump());
        if (result.status != 200) break;
        since = Json::parse(result.body).value("since", since);
        if (!result.keepAlive) break;
    }
}

void heldPolls(const Settings& settings) {
    // Rounds up so that an odd count still gets a room for its last station: 2001 polls need 1001
    // rooms, the last with a camera alone.
    const std::size_t rooms = (settings.polls + 1) / 2;
    SignalServer server(serverOptions(rooms * 2, settings));
    const std::uint16_t port = server.start();
    // Taken once the server is up but before any client exists, so the later difference covers the
    // connections and their polls at both ends.
    const std::size_t before = residentKiB();

    net::io_context io{1};
    std::atomic<std::size_t> joined{0};
    std::atomic<std::size_t> failures{0};
    // Stations 0 and 1 share room 0, stations 2 and 3 room 1, and so on; the even one is the
    // camera. The second condition drops the unused place when the count is odd.
    for (std::size_t i = 0; i < rooms * 2 && i < settings.polls; ++i) {
        const bool camera = i % 2 == 0;
        net::co_spawn(io,
                      pollingStation(port, roomFor(i / 2), camera ? "baby" : "parent",
                                     peerFor(camera ? 'c' : 'v', i), joined),
                      [&](std::exception_ptr error) {
                          if (error) ++failures;
                      });
    }
    const auto started = Clock::now();
    // The stations are spawned before this thread starts because io.run() returns at once when it
    // has no work.
    std::thread clients([&] { io.run(); });

    const auto deadline = started + std::chrono::seconds(settings.seconds);
    const bool allHeld = waitFor([&] {
        return server.stats().relay.rooms.heldPolls >= settings.polls || failures.load() > 0;
    }, deadline);
    const auto elapsed = std::chrono::duration<double>(Clock::now() - started).count();
    // Statistics and memory must be read before server.stop(), which ends the polls being
    // measured.
    const ServerStats stats = server.stats();
    const std::size_t peak = residentKiB();
    server.stop();
    // io.run() returns only when the last station coroutine has finished, so after this join
    // nothing refers to the local counters any more.
    clients.join();

    std::printf("held polls%s: %zu of %zu held at once (%s) after %.2f s; %zu connections\n",
                settings.redisUrl.empty() ? "" : " (state in Redis)",
                stats.relay.rooms.heldPolls, settings.polls,
                allHeld ? "all" : "NOT all", elapsed, stats.connections);
    std::printf("  process memory: %.1f MiB before, %.1f MiB with the polls held "
                "(clients and server in one process: %.1f KiB per held poll, both ends)\n",
                before / 1024.0, peak / 1024.0,
                stats.relay.rooms.heldPolls ? double(peak - before) / stats.relay.rooms.heldPolls : 0.0);
    if (failures) std::printf("  %zu stations failed\n", failures.load());
}

// State shared by the client thread, which runs all senders and receivers, and the main thread,
// which watches the atomics during the run. The mutex guards only latenciesMs.
struct RelayRun {
    std::mutex mutex;
    std::vector<double> latenciesMs;
    std::atomic<std::size_t> received{0};
    std::atomic<std::size_t> sent{0};
    std::atomic<std::size_t> refused{0};
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> lastReceiptNs{0};
};

net::awaitable<void> receiver(std::uint16_t port, std::size_t pair, RelayRun& run,
                              std::atomic<std::size_t>& joined) {
    const std::string room = roomFor(pair);
    const std::string peer = peerFor('r', pair);
    BenchConnection connection(co_await net::this_coro::executor, port, kToken);
    co_await connection.connect();
    co_await connection.post(stationRequest("join", room, "parent", peer).dump());
    ++joined;
    std::uint64_t since = 0;
    // Samples are gathered locally and merged once at the end, so the shared mutex is not taken
    // for each message.
    std::vector<double> mine;
    // The flag is looked at only between polls. A receiver whose poll is being held notices it
    // when the server answers or closes.
    while (!run.stop) {
        Json poll = stationRequest("poll", room, "parent", peer);
        poll["since"] = since;
        poll["wait"] = 1;
        PostResult result = co_await connection.post(poll.dump());
        if (result.status != 200) break;
        Json body = Json::parse(result.body);
        // One receipt time serves the whole batch, taken before the loop so that handling earlier
        // messages does not add to the latency of later ones.
        const std::uint64_t at = nowNs();
        for (const auto& message : body["messages"]) {
            const auto& payload = message["payload"];
            // Only messages carrying the sender's timestamp "t" are measured; others are passed
            // over without being counted.
            if (message["type"] != "ice" || !payload.contains("t")) continue;
            // Nanoseconds become milliseconds: a difference of 2500000 is stored as 2.5.
            mine.push_back((at - payload["t"].get<std::uint64_t>()) / 1e6);
            ++run.received;
        }
        run.lastReceiptNs = at;
        since = body.value("since", since);
        if (!result.keepAlive) break;
    }
    std::lock_guard lock(run.mutex);
    run.latenciesMs.insert(run.latenciesMs.end(), mine.begin(), mine.end());
}

net::awaitable<void> sender(std::uint16_t port, std::size_t pair, std::size_t count, RelayRun& run) {
    const std::string room = roomFor(pair);
    const std::string peer = peerFor('s', pair);
    BenchConnection connection(co_await net::this_coro::executor, port, kToken);
    co_await connection.connect();
    co_await connection.post(stationRequest("join", room, "baby", peer).dump());
    net::steady_timer pause(co_await net::this_coro::executor);
    // The index advances only on a 200, so a refused message is tried again until it is accepted
    // or the run stops. Each try builds a new body with a new timestamp, so the latency leaves out
    // the time spent being refused.
    for (std::size_t i = 0; i < count && !run.stop;) {
        Json body = stationRequest("send", room, "baby", peer);
        body["toPeerId"] = peerFor('r', pair);
        body["message"] = Json{{"type", "ice"},
                               {"payload",
                                {{"candidate", "candidate:1 1 udp 2122260223 192.0.2.1 54400 typ host"},
                                 {"sdpMid", "0"},
                                 {"sdpMLineIndex", 0},
                                 {"t", nowNs()}}}};
        PostResult result = co_await connection.post(body.dump());
        if (result.status == 200) {
            ++run.sent;
            ++i;
        } else {
            ++run.refused;
            // Waiting on a timer suspends this sender alone; a sleep would block the one thread
            // that also runs the receivers.
            pause.expires_after(std::chrono::milliseconds(5));
            co_await pause.async_wait(net::use_awaitable);
        }
    }
}

void relay(const Settings& settings) {
    SignalServer server(serverOptions(settings.pairs * 2, settings));
    const std::uint16_t port = server.start();
    // The division rounds down and every pair sends at least one message, so the total can differ
    // from the setting: 100 messages over 30 pairs become 3 each, 90 in all, while 10 over 50
    // pairs become 50. The targets below therefore use perPair * pairs.
    const std::size_t perPair = std::max<std::size_t>(settings.messages / settings.pairs, 1);

    RelayRun run;
    run.latenciesMs.reserve(perPair * settings.pairs);
    net::io_context io{1};
    std::atomic<std::size_t> joined{0};
    for (std::size_t i = 0; i < settings.pairs; ++i) {
        net::co_spawn(io, receiver(port, i, run, joined), [](std::exception_ptr) {});
    }
    std::thread clients([&] { io.run(); });
    // Senders start after this wait, which keeps the receivers' connecting and joining out of the
    // measured time.
    waitFor([&] { return joined.load() == settings.pairs; },
            Clock::now() + std::chrono::seconds(settings.seconds));

    const auto started = Clock::now();
    const std::uint64_t startedNs = nowNs();
    for (std::size_t i = 0; i < settings.pairs; ++i) {
        net::co_spawn(io, sender(port, i, perPair, run), [](std::exception_ptr) {});
    }
    const bool complete = waitFor([&] { return run.received.load() >= perPair * settings.pairs; },
                                  started + std::chrono::seconds(settings.seconds));
    // The order matters: the flag keeps coroutines from starting another round, stopping the
    // server ends the polls still held, and only then can io.run() finish and the join return.
    run.stop = true;
    server.stop();
    clients.join();

    auto& latencies = run.latenciesMs;
    // No lock is needed here, since the client thread has ended. The sort is what makes the
    // percentile lookup and the maximum at back() valid.
    std::sort(latencies.begin(), latencies.end());
    auto percentile = [&](double p) {
        if (latencies.empty()) return 0.0;
        // With 20000 samples p50 reads index 10000. The minimum keeps the index inside the vector
        // for p values up to 1.
        return latencies[std::min(latencies.size() - 1, std::size_t(p * latencies.size()))];
    };
    const double seconds = (run.lastReceiptNs.load() - startedNs) / 1e9;
    std::printf("relay%s: %zu pairs, %zu of %zu messages received%s in %.2f s: %.0f messages/s\n",
                settings.redisUrl.empty() ? "" : " (state in Redis)", settings.pairs, run.received.load(), perPair * settings.pairs,
                complete ? "" : " (time limit reached)", seconds,
                seconds > 0 ? run.received.load() / seconds : 0.0);
    std::printf("  latency send to receipt: p50 %.2f ms, p99 %.2f ms, max %.2f ms; %zu sends refused\n",
                percentile(0.50), percentile(0.99), latencies.empty() ? 0.0 : latencies.back(),
                run.refused.load());
}

// Accepts a plain decimal number from 1 to the limit. The whole text must be consumed, so "12x",
// "-5" and an empty string fail, as does a number too large for size_t. On failure the output
// keeps its old value.
bool readCount(const char* text, std::size_t limit, std::size_t& out) {
    std::size_t value = 0;
    const char* end = text + std::char_traits<char>::length(text);
    auto [ptr, ec] = std::from_chars(text, end, value);
    if (ec != std::errc() || ptr != end || value == 0 || value > limit) return false;
    out = value;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Settings settings;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        // A missing value becomes an empty string, which readCount() refuses, so an option at the
        // end of the line leads to exit code 2.
        const char* value = i + 1 < argc ? argv[i + 1] : "";
        std::size_t seconds = 0;
        bool ok = true;
        if (option == "--polls") {
            ok = readCount(value, kMaxPolls, settings.polls);
        } else if (option == "--pairs") {
            ok = readCount(value, kMaxPairs, settings.pairs);
        } else if (option == "--messages") {
            ok = readCount(value, kMaxMessages, settings.messages);
        } else if (option == "--redis") {
            // Loopback only, like the server under test; the run fills it with rooms.
            settings.redisUrl = value;
            ok = (settings.redisUrl.starts_with("redis://127.0.0.1:") || settings.redisUrl.starts_with("unix:///")) &&
                 parseRedisUrl(settings.redisUrl).has_value();
        } else if (option == "--seconds") {
            ok = readCount(value, kMaxSeconds, seconds);
            settings.seconds = static_cast<int>(seconds);
        } else {
            std::printf("usage: orvanta-signal-load [--polls N<=%zu] [--pairs N<=%zu] "
                        "[--messages N<=%zu] [--seconds N<=%d] [--redis redis://127.0.0.1:PORT]\n",
                        kMaxPolls, kMaxPairs, kMaxMessages, kMaxSeconds);
            return option == "--help" ? 0 : 2;
        }
        if (!ok) {
            std::fprintf(stderr, "%s: out of range (--redis: a loopback Redis only)\n", option.c_str());
            return 2;
        }
        // Steps over the value just used; the loop's own increment then moves to the next option.
        ++i;
    }
    // Both ends of every connection live in this process.
    const std::size_t descriptors = raiseDescriptorLimit();
    // Each held poll takes two descriptors, one per end, and 200 are set aside for the rest. With
    // a limit of 1024, the default 2000 polls would need 4200, so the count drops to (1024 - 200)
    // / 2 = 412.
    if (settings.polls * 2 + 200 > descriptors) {
        settings.polls = (descriptors - 200) / 2;
        std::printf("descriptor limit %zu: held polls lowered to %zu\n", descriptors, settings.polls);
    }
    setLogLevel(LogLevel::warning);
    // The runs follow one another, each stopping its server and joining its client thread before
    // returning, so the relay's load does not enter the memory figures.
    heldPolls(settings);
    relay(settings);
    return 0;
}
