// Feeds arbitrary bytes to the signaling server's request handling, as one client's connection
// would deliver them: Beast's request parser with the server's header and body limits, then the
// endpoint, the relay and its room, armed-state and rate-limit stores, all on a manual clock and
// in memory. No sockets and no threads, so a finding replays exactly.
//
// Each input starts from the world of the server's bad-input tests (the same access token, room
// 123456 with a camera, a viewer and an offer queued for it, room 654321 with a camera alone), so
// the seeds those tests write (fuzz/corpus) reach deep paths from the first run.
//
// Beyond crashes and sanitizer reports, an input fails when the server breaks a promise its
// clients rely on:
//   - every response is well-formed HTTP with a JSON object body, "ok" true exactly for 200, an
//     error code and a message otherwise, and the JSON content type;
//   - a held poll is answered exactly once, and no message reaches a station of another room;
//   - every alert is addressed to at least one device of an armed room;
//   - no log line carries the access token, a whole room PIN or a line break;
//   - once every station is gone, no queued message or byte is left on the books.
#include "access_token.h"
#include "json_fields.h"
#include "notifier.h"
#include "relay.h"
#include "server_log.h"
#include "signal_endpoint.h"

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta::server {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using namespace std::chrono_literals;

constexpr std::string_view kToken = "abc123def456ghi";
const std::string kClient = "192.0.2.1";
// The server's own header limit; its body limit is the relay's.
constexpr std::uint32_t kMaxHeaderBytes = 8 * 1024;
// Virtual time between two requests of the input.
constexpr auto kStep = 1s;
// Deep enough for every request a station sends; the fuzzer's own reading of a body stays within
// the depth the relay accepts.
constexpr std::size_t kMaxJsonDepth = 32;

[[noreturn]] void broken(std::string_view promise, std::string_view detail) {
    std::fprintf(stderr, "\nbroken promise: %.*s\n  %.*s\n", static_cast<int>(promise.size()),
                 promise.data(), static_cast<int>(std::min<std::size_t>(detail.size(), 2000)),
                 detail.data());
    std::abort();
}

// Small bounds, so that the full-room, full-queue, full-server and rate-limit answers are a few
// requests away instead of thousands.
RelayLimits fuzzLimits() {
    RelayLimits limits;
    limits.pollHold = 4s;
    limits.peerTimeout = 20s;
    limits.maxBodyBytes = 4096;
    limits.maxMessageBytes = 1024;
    limits.maxPeersPerRoom = 3;
    limits.maxQueuedPerPeer = 4;
    limits.maxQueuedBytesPerPeer = 2048;
    limits.maxQueuedBytesTotal = 3072;
    limits.maxRooms = 3;
    limits.maxMessagesPerPoll = 4;
    limits.joinBurst = 2;
    limits.pushBurst = 3;
    limits.maxArmedRooms = 2;
    limits.maxDevicesPerRoom = 2;
    return limits;
}

// The input as the bytes a socket hands over, then end of stream.
class InputStream {
public:
    explicit InputStream(std::string_view bytes) : _rest(bytes) {}

    template <class Buffers>
    std::size_t read_some(const Buffers& buffers, beast::error_code& ec) {
        ec = {};
        if (_rest.empty()) {
            ec = net::error::eof;
            return 0;
        }
        const std::size_t copied =
            net::buffer_copy(buffers, net::buffer(_rest.data(), _rest.size()));
        _rest.remove_prefix(copied);
        return copied;
    }
    template <class Buffers>
    std::size_t read_some(const Buffers& buffers) {
        beast::error_code ec;
        const std::size_t copied = read_some(buffers, ec);
        if (ec) throw beast::system_error(ec);
        return copied;
    }

private:
    std::string_view _rest;
};

// Read errors the connection answers with 400 "bad_http" (as it does; the end of the stream,
// before or inside a request, just ends the connection).
bool isProtocolError(const beast::error_code& ec) {
    return ec.category() == make_error_code(http::error::bad_target).category() &&
           ec != http::error::end_of_stream && ec != http::error::partial_message;
}

// What a poll asked for, to check its answer against.
struct PollRequest {
    std::string roomId;
    std::string peerId;
    auto operator<=>(const PollRequest&) const = default;
};

struct HeldPoll {
    PollRequest poll;
    int answers = 0;
};

// A string member of a JSON object; empty when it is missing or not a string.
std::string stringAt(const Json& object, const char* key) {
    auto value = object.find(key);
    return value != object.end() && value->is_string() ? value->get<std::string>() : std::string();
}

// Returns the refusal's error code; empty for a success.
std::string checkJsonReply(const SignalEndpoint::Response& response, const PollRequest* poll) {
    const Json body = Json::parse(response.body(), nullptr, false);
    if (!body.is_object()) broken("the body is a JSON object", response.body());
    auto ok = body.find("ok");
    if (ok == body.end() || !ok->is_boolean()) broken("the body has a boolean ok", response.body());
    if (ok->get<bool>() != (response.result() == http::status::ok)) {
        broken("ok is true exactly for status 200", response.body());
    }
    if (!ok->get<bool>()) {
        for (const char* key : {"error", "message"}) {
            auto value = body.find(key);
            if (value == body.end() || !value->is_string() ||
                value->get_ref<const std::string&>().empty()) {
                broken("a refusal names its error and explains it", response.body());
            }
        }
        return body["error"].get<std::string>();
    }
    if (!poll) return {};
    auto messages = body.find("messages");
    auto since = body.find("since");
    if (messages == body.end() || !messages->is_array() || since == body.end() ||
        !since->is_number_unsigned()) {
        broken("a poll answers messages and a cursor", response.body());
    }
    for (const auto& message : *messages) {
        if (!message.is_object() || !message.contains("type") || !message["type"].is_string()) {
            broken("a relayed message is an object with a type", message.dump());
        }
        if (stringAt(message, "roomId") != poll->roomId) {
            broken("a station reads only its own room's messages",
                   "room " + poll->roomId + " got " + message.dump());
        }
        if (!isPeerId(stringAt(message, "fromPeerId")) || !isRole(stringAt(message, "fromRole"))) {
            broken("the server names every message's sender", message.dump());
        }
    }
    return {};
}

void checkResponse(const SignalEndpoint::Response& response, const PollRequest* poll) {
    static const std::set<unsigned> kDocumented{200, 400, 403, 404, 405, 409, 413, 429, 503};
    if (!kDocumented.count(response.result_int())) {
        broken("the status is one the server documents", std::to_string(response.result_int()));
    }
    const auto header = [&](http::field field) {
        const auto value = response[field];
        return std::string(value.data(), value.size());
    };
    if (header(http::field::content_type) != "application/json; charset=utf-8") {
        broken("the body is declared JSON", header(http::field::content_type));
    }
    const std::string error = checkJsonReply(response, poll);
    // A full queue is a 429 too, but only the rate limits know when a retry will pass.
    const std::string retry = header(http::field::retry_after);
    if (error == "rate_limited" || !retry.empty()) {
        if (retry.empty() || retry.find_first_not_of("0123456789") != std::string::npos ||
            retry == "0" || response.result() != http::status::too_many_requests) {
            broken("a rate-limited client learns when to retry, and only it", retry + " " + error);
        }
    }

    // What the client reads back off the wire is what the server meant to send.
    std::ostringstream wire;
    wire << response;
    const std::string bytes = wire.str();
    InputStream stream(bytes);
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    parser.body_limit(boost::none);
    beast::error_code ec;
    http::read(stream, buffer, parser, ec);
    if (ec || parser.get().result() != response.result() ||
        parser.get().body() != response.body() || buffer.size() != 0) {
        broken("the response is well-formed HTTP", ec.message() + "\n" + bytes);
    }
}

class CheckingNotifier : public Notifier {
public:
    explicit CheckingNotifier(const RelayLimits& limits) : _limits(limits) {}
    void notify(const MotionAlert& alert) override {
        if (!isRoomId(alert.roomId) || (alert.reason != "sound" && alert.reason != "motion")) {
            broken("an alert names its room and a known reason", alert.roomId + " " + alert.reason);
        }
        if (alert.devices.empty() || alert.devices.size() > _limits.maxDevicesPerRoom) {
            broken("an alert goes to the devices that armed the room",
                   std::to_string(alert.devices.size()) + " devices");
        }
        for (const auto& device : alert.devices) {
            if (device.token.empty() || device.token.size() > _limits.maxDeviceTokenBytes) {
                broken("an alert goes to devices with a usable token", device.token);
            }
        }
    }

private:
    const RelayLimits& _limits;
};

// One input's server: a fresh relay and endpoint with the bad-input tests' rooms in it.
class World {
public:
    World()
        : _notifier(_limits),
          _relay(
              _limits, [this] { return _now; }, _notifier),
          _endpoint(AccessToken(kToken), _relay) {
        prepare(
            R"({"action":"join","roomId":"123456","fromRole":"baby","fromPeerId":"cam0000001"})");
        prepare(
            R"({"action":"join","roomId":"123456","fromRole":"parent","fromPeerId":"viewer0001"})");
        prepare(
            R"({"action":"join","roomId":"654321","fromRole":"baby","fromPeerId":"othercam01"})");
        prepare(
            R"({"action":"send","roomId":"123456","fromRole":"baby","fromPeerId":"cam0000001",)"
            R"("toPeerId":"viewer0001","message":{"type":"offer","payload":{"sdp":"room A secret"}}})");
        _rooms = {"123456", "654321"};
        _stations = {{"123456", "cam0000001"}, {"123456", "viewer0001"}, {"654321", "othercam01"}};
    }

    // The connection reads request after request until the input ends, a request is refused
    // unread or asks to close, as the server's connection does. A held poll does not hold up the
    // requests after it: a station polls on one connection and sends on another, so what follows
    // is taken as the same client's second connection.
    void serve(std::string_view bytes) {
        InputStream stream(bytes);
        beast::flat_buffer buffer;
        for (;;) {
            http::request_parser<http::string_body> parser;
            parser.header_limit(kMaxHeaderBytes);
            parser.body_limit(_limits.maxBodyBytes);
            beast::error_code ec;
            http::read(stream, buffer, parser, ec);
            if (ec == http::error::body_limit) {
                return checkResponse(_endpoint.refuseOversize(parser.get().base()), nullptr);
            }
            if (isProtocolError(ec))
                return checkResponse(SignalEndpoint::refuseMalformed(), nullptr);
            if (ec) return;
            if (!handle(parser.get())) return;
            advance(kStep);
        }
    }

    // Every station the input named reads what is queued for it, so that a message that went
    // astray shows even when the input never polled for it. Then every held poll ends, every
    // station goes quiet until the server forgets it, and nothing may be left queued.
    void finish() {
        for (const auto& station : _stations) {
            const Json body{{"action", "poll"},
                            {"roomId", station.roomId},
                            {"fromRole", "parent"},
                            {"fromPeerId", station.peerId}};
            auto reply = _relay.handle(body.dump(), kClient, [](Reply) {});
            if (!reply) broken("a poll without wait is answered at once", body.dump());
            checkResponse(SignalEndpoint::toResponse(*reply, 11, true), &station);
        }
        advance(_limits.pollHold);
        _relay.close();
        for (const auto& held : _held) {
            if (held->answers != 1) {
                broken("a held poll is answered exactly once",
                       std::to_string(held->answers) + " answers for " + held->poll.peerId);
            }
        }
        advance(_limits.peerTimeout + kStep);
        const RoomStats rooms = _relay.stats().rooms;
        if (rooms.rooms || rooms.peers || rooms.heldPolls || rooms.queuedMessages ||
            rooms.queuedBytes) {
            broken("stations that stopped polling leave nothing behind",
                   std::to_string(rooms.rooms) + " rooms, " + std::to_string(rooms.peers) +
                       " peers, " + std::to_string(rooms.heldPolls) + " held, " +
                       std::to_string(rooms.queuedMessages) + " messages, " +
                       std::to_string(rooms.queuedBytes) + " bytes");
        }
    }

    // Room PINs the input has used; the log must never spell one out.
    const std::set<std::string>& rooms() const { return _rooms; }

private:
    void prepare(std::string_view body) {
        auto reply =
            _relay.handle(body, kClient, [](Reply) { broken("the world is prepared", "held"); });
        if (!reply || reply->status != 200) broken("the world is prepared", std::string(body));
    }

    // False when the connection ends after this request.
    bool handle(const SignalEndpoint::Request& request) {
        // Only a POST's body is read; a GET is the health check whatever it carries.
        std::optional<PollRequest> poll;
        if (request.method() == http::verb::post) poll = readPoll(request.body());
        auto held = std::make_shared<HeldPoll>();
        if (poll) held->poll = *poll;
        auto response = _endpoint.handle(request, kClient, [held](SignalEndpoint::Response late) {
            if (++held->answers > 1)
                broken("a held poll is answered exactly once", held->poll.peerId);
            checkResponse(late, &held->poll);
        });
        if (response) {
            if (held->answers) broken("a request is answered once", "both at once and later");
            checkResponse(*response, poll ? &*poll : nullptr);
        } else {
            if (!poll) broken("only polls are held", request.body());
            _held.push_back(held);
        }
        return request.keep_alive();
    }

    // The room and station a poll is for, when the body is one; notes every room PIN and
    // station the body names.
    std::optional<PollRequest> readPoll(const std::string& body) {
        if (jsonNestingDepth(body) > kMaxJsonDepth) return std::nullopt;
        const Json request = Json::parse(body, nullptr, false);
        if (!request.is_object()) return std::nullopt;
        PollRequest named{stringAt(request, "roomId"), stringAt(request, "fromPeerId")};
        if (isRoomId(named.roomId)) {
            _rooms.insert(named.roomId);
            if (isPeerId(named.peerId)) _stations.insert(named);
        }
        if (request.value("action", Json()) != "poll") return std::nullopt;
        return named;
    }

    void advance(std::chrono::steady_clock::duration step) {
        _now += step;
        _relay.expire();
    }

    const RelayLimits _limits = fuzzLimits();
    std::chrono::steady_clock::time_point _now{std::chrono::hours(1)};
    CheckingNotifier _notifier;
    Relay _relay;
    SignalEndpoint _endpoint;
    std::vector<std::shared_ptr<HeldPoll>> _held;
    std::set<std::string> _rooms;
    std::set<PollRequest> _stations;
};

World* g_world = nullptr;

void checkLogLine(LogLevel, std::string_view line) {
    if (line.find_first_of("\r\n") != std::string_view::npos)
        broken("a log line is one line", line);
    if (line.find(kToken) != std::string_view::npos) broken("the log never shows the token", line);
    if (!g_world) return;
    // The count of lines held back, which grows across inputs, is the one number that may look
    // like a PIN.
    const std::string_view text = line.substr(0, line.rfind(" (and "));
    for (const auto& room : g_world->rooms()) {
        if (text.find(room) != std::string_view::npos) broken("the log masks room PINs", line);
    }
}

}  // namespace
}  // namespace orvanta::server

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    using namespace orvanta::server;
    // Debug lines too: they are the ones that name rooms and stations.
    setLogLevel(LogLevel::debug);
    setLogSink(checkLogLine);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace orvanta::server;
    World world;
    g_world = &world;
    world.serve(std::string_view(reinterpret_cast<const char*>(data), size));
    world.finish();
    g_world = nullptr;
    return 0;
}
