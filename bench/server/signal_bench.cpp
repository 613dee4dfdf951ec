// Cost of the signaling server's work: the relay core per message (no sockets), and one
// message's full trip through the real server on loopback (send, then the poll that reads it).
#include "bench_http_client.h"
#include "log_notifier.h"
#include "relay.h"
#include "server_log.h"
#include "signal_server.h"

#include <benchmark/benchmark.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace {

using namespace orvanta::server;
using namespace orvanta::server::bench;
namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;

// The JSON library turns a brace list of pairs that start with a string into an object, so this is
// an object with a nested payload object. The direct and loopback benchmarks share it to send the
// same message.
const Json kCandidate{{"type", "ice"},
                      {"payload",
                       {{"candidate", "candidate:1 1 udp 2122260223 192.0.2.1 54400 typ host"},
                        {"sdpMid", "0"},
                        {"sdpMLineIndex", 0}}}};

// A relay with one room of `stations` stations: a camera and viewers.
struct RelayRoom {
    explicit RelayRoom(std::size_t stations) {
        limits.joinInterval = std::chrono::milliseconds(0);
        relay = std::make_unique<Relay>(limits, [] { return std::chrono::steady_clock::now(); },
                                        notifier);
        for (std::size_t i = 0; i < stations; ++i) {
            // Station 0 is the camera, with role baby and id c000000000; the rest are viewers,
            // v000000001 and up.
            peers.push_back(peerFor(i == 0 ? 'c' : 'v', i));
            call(stationRequest("join", "123456", i == 0 ? "baby" : "parent", peers.back()));
        }
        cursors.assign(stations, 0);
        // Moves each cursor past whatever the joins queued, so the first timed read does not pay
        // for it.
        for (std::size_t i = 0; i < stations; ++i) read(i);
    }
    Reply call(const Json& body) {
        // Only for requests answered at once: the returned value is dereferenced, and a reply
        // handed to the callback is dropped.
        return *relay->handle(body.dump(), "192.0.2.1", [](Reply) {});
    }
    // Polls station i without waiting and acknowledges what it got; returns the message count.
    std::size_t read(std::size_t i) {
        Json poll = stationRequest("poll", "123456", i == 0 ? "baby" : "parent", peers[i]);
        // The since value of one reply goes into the next poll, so each station needs its own
        // cursor, at the same index as its peer id.
        poll["since"] = cursors[i];
        Json got = Json::parse(call(poll).body);
        cursors[i] = got["since"].get<std::uint64_t>();
        return got["messages"].size();
    }

    RelayLimits limits;
    LogNotifier notifier;
    // Declared after the limits and the notifier, so it is destroyed before the notifier it was
    // given.
    std::unique_ptr<Relay> relay;
    std::vector<std::string> peers;
    std::vector<std::uint64_t> cursors;
};

// An iteration is one send plus the viewer's poll, including the building and parsing of the
// poll's JSON. The send body is serialized once, outside the timed loop.
void BM_RelayDirectMessage(benchmark::State& state) {
    RelayRoom room(2);
    Json send = stationRequest("send", "123456", "baby", room.peers[0]);
    send["toPeerId"] = room.peers[1];
    send["message"] = kCandidate;
    const std::string body = send.dump();
    for (auto _ : state) {
        room.relay->handle(body, "192.0.2.1", [](Reply) {});
        benchmark::DoNotOptimize(room.read(1));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RelayDirectMessage);

void BM_RelayRoomBroadcast(benchmark::State& state) {
    const auto stations = static_cast<std::size_t>(state.range(0));
    RelayRoom room(stations);
    Json send = stationRequest("send", "123456", "baby", room.peers[0]);
    // With no toPeerId, the message is addressed to the room rather than to one station.
    send["message"] = Json{{"type", "recording"}, {"payload", {{"active", true}, {"segment", 1}}}};
    const std::string body = send.dump();
    for (auto _ : state) {
        room.relay->handle(body, "192.0.2.1", [](Reply) {});
        for (std::size_t i = 1; i < stations; ++i) benchmark::DoNotOptimize(room.read(i));
    }
    // Counts one item per viewer: 10 stations give 9 items per iteration, from one send and 9
    // polls.
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(stations - 1));
}
BENCHMARK(BM_RelayRoomBroadcast)->Arg(2)->Arg(5)->Arg(10);

void BM_RelayJoinAndLeave(benchmark::State& state) {
    RelayRoom room(1);
    std::size_t n = 0;
    for (auto _ : state) {
        // Cycles through rooms 000001 to 005000, which never meet the fixture's room 123456. n is
        // 0 for the first room, and at 5000 it comes back to 000001.
        const std::string roomId = roomFor(n % 5000 + 1);
        // The increment comes after the room id is chosen, so both ids use the same n, and each
        // iteration brings a new peer id until nine digits run out.
        const std::string peer = peerFor('j', n++);
        room.call(stationRequest("join", roomId, "parent", peer));
        room.call(stationRequest("hangup", roomId, "parent", peer));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RelayJoinAndLeave);

// A blocking kept-alive loopback client (the benchmark loop is synchronous).
class BlockingClient {
public:
    explicit BlockingClient(std::uint16_t port) : _stream(_io) {
        _stream.connect(net::ip::tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
    }
    Json post(const std::string& body) {
        // The token must equal the one BM_LoopbackMessageRoundTrip puts in the server options.
        http::request<http::string_body> request{http::verb::post, "/signal.php?token=benchtoken", 11};
        request.set(http::field::host, "127.0.0.1");
        request.body() = body;
        request.prepare_payload();
        http::write(_stream, request);
        http::response<http::string_body> response;
        // The buffer is a member because a read may take in bytes beyond the current response;
        // they stay here for the next read.
        http::read(_stream, _buffer, response);
        return Json::parse(response.body());
    }

private:
    // Must stay ahead of the stream, which is constructed from it and has to be destroyed first.
    net::io_context _io;
    beast::tcp_stream _stream;
    beast::flat_buffer _buffer;
};

void BM_LoopbackMessageRoundTrip(benchmark::State& state) {
    ServerOptions options;
    options.token = "benchtoken";
    options.limits.joinInterval = std::chrono::milliseconds(0);
    setLogLevel(LogLevel::warning);
    SignalServer server(options);
    // The clients need the port that start returns, so the server has to be running before they
    // are constructed.
    const auto port = server.start();
    BlockingClient camera(port);
    BlockingClient viewer(port);
    camera.post(stationRequest("join", "123456", "baby", "cam0000001").dump());
    viewer.post(stationRequest("join", "123456", "parent", "viewer0001").dump());
    Json send = stationRequest("send", "123456", "baby", "cam0000001");
    send["toPeerId"] = "viewer0001";
    send["message"] = kCandidate;
    const std::string sendBody = send.dump();
    std::uint64_t since = 0;
    for (auto _ : state) {
        camera.post(sendBody);
        // Built inside the timed loop because since changes each time; an iteration therefore
        // covers two HTTP exchanges, one on each connection.
        Json poll = stationRequest("poll", "123456", "parent", "viewer0001");
        poll["since"] = since;
        Json got = viewer.post(poll.dump());
        since = got["since"].get<std::uint64_t>();
    }
    state.SetItemsProcessed(state.iterations());
    server.stop();
}
// The server works outside this thread while the client blocks, so CPU time would miss most of the
// trip; wall time is what counts.
BENCHMARK(BM_LoopbackMessageRoundTrip)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
