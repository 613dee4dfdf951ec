#include "relay.h"

#include "json_fields.h"
#include "server_log.h"

#include <array>

namespace orvanta::server {
namespace {

// Deep enough for any message a station sends (payloads nest two levels), shallow enough that no
// walk over a parsed body can run out of stack.
constexpr std::size_t kMaxJsonDepth = 32;
constexpr std::size_t kMaxTypeBytes = 64;
constexpr std::size_t kMaxPlatformBytes = 32;
constexpr std::size_t kMaxLabelBytes = 256;
constexpr auto kSweepInterval = std::chrono::minutes(1);

// Types only the server sends: a station forging them could make a camera offer to a peer of
// its choosing, or make other stations drop their links.
constexpr std::array<std::string_view, 3> kServerOnlyTypes{"ready", "hangup", "error"};

Reply rateLimited(std::chrono::seconds retryAfter, std::string_view what) {
    Reply reply = errorReply(429, "rate_limited",
                             "Too many " + std::string(what) + " from this address; retry in " +
                                 std::to_string(retryAfter.count()) + " s",
                             Json{{"retryAfter", retryAfter.count()}});
    reply.retryAfterSeconds = static_cast<unsigned>(retryAfter.count());
    return reply;
}

// The message as stations will read it: the sender's identity and room come from the server,
// never from the sender, and only the keys of the message model travel.
Json stampedMessage(const Json& message, const std::string& roomId, const std::string& role,
                    const std::string& peerId, const std::optional<std::string>& toPeerId) {
    Json out = Json::object();
    out["type"] = message["type"];
    out["roomId"] = roomId;
    out["fromRole"] = role;
    out["fromPeerId"] = peerId;
    if (toPeerId) out["toPeerId"] = *toPeerId;
    if (auto payload = message.find("payload"); payload != message.end() && !payload->is_null()) {
        out["payload"] = *payload;
    }
    if (auto text = message.find("text"); text != message.end() && !text->is_null()) {
        out["text"] = *text;
    }
    return out;
}

const Json& requireMessage(const Json& request) {
    auto message = request.find("message");
    if (message == request.end() || !message->is_object()) throwBadField("message", "a JSON object");
    auto type = message->find("type");
    if (type == message->end() || !type->is_string() || type->get_ref<const std::string&>().empty() ||
        type->get_ref<const std::string&>().size() > kMaxTypeBytes) {
        throwBadField("message.type", "a non-empty string");
    }
    for (const char* key : {"roomId", "fromRole", "fromPeerId", "toPeerId", "text"}) {
        auto value = message->find(key);
        if (value != message->end() && !value->is_null() && !value->is_string()) {
            throwBadField(std::string("message.") + key, "a string or null");
        }
    }
    for (auto reserved : kServerOnlyTypes) {
        if (type->get_ref<const std::string&>() == reserved) {
            throw RequestError(errorReply(400, "reserved_type",
                                          "Messages of type " + std::string(reserved) +
                                              " are sent by the server only"));
        }
    }
    return *message;
}

}  // namespace

Relay::Relay(RelayLimits limits, TimeSource now, Notifier& notifier, ArmedStateFile* state)
    : _limits(limits),
      _now(std::move(now)),
      _notifier(notifier),
      _rooms(_limits),
      _armed(_limits, state, _now()),
      _joinLimiter(_limits.joinBurst, _limits.joinInterval, _limits.maxTrackedAddresses),
      _pushLimiter(_limits.pushBurst, _limits.pushInterval, _limits.maxTrackedAddresses),
      _lastSweep(_now()) {}

std::optional<Reply> Relay::handle(std::string_view body, const std::string& clientKey,
                                   HeldReply later) {
    if (body.size() > _limits.maxBodyBytes) {
        return errorReply(413, "body_too_large",
                          "The request body exceeds " + std::to_string(_limits.maxBodyBytes) +
                              " bytes");
    }
    if (jsonNestingDepth(body) > kMaxJsonDepth) {
        return errorReply(400, "invalid_json", "The request body nests too deeply");
    }
    const Json request = Json::parse(body, nullptr, false);
    if (request.is_discarded()) {
        return errorReply(400, "invalid_json", "The request body is not valid JSON");
    }
    if (!request.is_object()) {
        return errorReply(400, "invalid_request", "The request body must be a JSON object");
    }
    std::lock_guard lock(_mutex);
    try {
        bool held = false;
        Reply reply = dispatch(request, clientKey, later, held);
        if (held) return std::nullopt;
        return reply;
    } catch (const RequestError& error) {
        return error.reply();
    }
}

Reply Relay::dispatch(const Json& request, const std::string& clientKey, HeldReply& later,
                      bool& held) {
    auto actionField = request.find("action");
    if (actionField == request.end() || !actionField->is_string()) {
        throwBadField("action", "a string");
    }
    const std::string& action = actionField->get_ref<const std::string&>();
    const TimePoint now = _now();

    if (action == "poll") {
        const std::string roomId = requireRoomId(request);
        const std::string peerId = requirePeerId(request, "fromPeerId");
        requireRole(request);
        const std::uint64_t since = readCursor(request);
        const bool wait = readWaitFlag(request);
        auto reply = _rooms.poll(peerId, roomId, since, wait, now, std::move(later));
        held = !reply.has_value();
        return reply ? std::move(*reply) : Reply{};
    }
    if (action == "send") return send(request, now);
    if (action == "join") return join(request, clientKey, now);
    if (action == "hangup") {
        const std::string roomId = requireRoomId(request);
        const std::string peerId = requirePeerId(request, "fromPeerId");
        requireRole(request);
        optionalPeerId(request, "toPeerId");  // checked, but a station always leaves the room
        return _rooms.leave(peerId, roomId, now);
    }
    if (action == "get_armed") {
        chargePush(clientKey, now);
        return okReply(Json{{"armed", _armed.isArmed(requireRoomId(request), now)}});
    }
    if (action == "set_armed") {
        chargePush(clientKey, now);
        return setArmed(request, now);
    }
    if (action == "motion_alert") {
        chargePush(clientKey, now);
        return motionAlert(request, now);
    }
    return errorReply(400, "unknown_action",
                      "action must be one of join, poll, send, hangup, set_armed, get_armed, "
                      "motion_alert");
}

Reply Relay::join(const Json& request, const std::string& clientKey, TimePoint now) {
    const std::string roomId = requireRoomId(request);
    const std::string peerId = requirePeerId(request, "fromPeerId");
    const std::string role = requireRole(request);
    // Only a guess costs: a viewer entering a room no camera holds (a PIN that is nobody's), or a
    // camera entering a room another camera holds. A household's stations re-joining their own
    // room (after a restart of this server, behind one address with many others) pay nothing,
    // while every wrong PIN a guesser tries still does. Re-joins of a station already there are
    // how clients recover, and they reveal nothing new.
    const bool guess = role == "baby" ? _rooms.hasOther(roomId, "baby", peerId) : !_rooms.hasOther(roomId, "baby", peerId);
    if (!_rooms.isMember(peerId, roomId) && guess) {
        const auto decision = _joinLimiter.take(clientKey, now);
        if (!decision.allowed) {
            logLineLimited(LogLevel::info, "join-rate", "join rate limit hit by " + clientKey);
            return rateLimited(decision.retryAfter, "joins");
        }
    }
    return _rooms.join(peerId, role, roomId, now);
}

Reply Relay::send(const Json& request, TimePoint now) {
    const std::string roomId = requireRoomId(request);
    const std::string peerId = requirePeerId(request, "fromPeerId");
    requireRole(request);
    const Json& message = requireMessage(request);
    auto toPeerId = optionalPeerId(request, "toPeerId");
    // Stations put the recipient in the request and in the message; either alone addresses it,
    // so a targeted offer is never broadcast to the whole room.
    std::optional<std::string> messageTo;
    if (auto to = message.find("toPeerId"); to != message.end() && to->is_string()) {
        if (!isPeerId(to->get_ref<const std::string&>())) {
            throwBadField("message.toPeerId", "a string of 10 characters 0-9 a-z");
        }
        messageTo = to->get<std::string>();
    }
    if (toPeerId && messageTo && *toPeerId != *messageTo) {
        throwBadField("toPeerId", "the same as message.toPeerId");
    }
    if (!toPeerId) toPeerId = messageTo;

    const std::string* role = _rooms.roleOf(peerId);
    if (!role || !_rooms.isMember(peerId, roomId)) {
        return errorReply(409, "not_joined", "This peer has not joined the room; join first");
    }
    std::string encoded = dumpJson(stampedMessage(message, roomId, *role, peerId, toPeerId));
    if (encoded.size() > _limits.maxMessageBytes) {
        return errorReply(413, "message_too_large",
                          "A message may have at most " + std::to_string(_limits.maxMessageBytes) +
                              " bytes");
    }
    return _rooms.send(peerId, roomId, toPeerId, encoded, now);
}

Reply Relay::setArmed(const Json& request, TimePoint now) {
    const std::string roomId = requireRoomId(request);
    const bool armed = requireBool(request, "armed");
    auto token = optionalString(request, "deviceToken", _limits.maxDeviceTokenBytes);
    auto platform = optionalString(request, "platform", kMaxPlatformBytes);
    std::optional<PushDevice> device;
    if (token && !token->empty()) device = PushDevice{*token, platform.value_or("")};
    bool stored = false;
    try {
        stored = _armed.set(roomId, armed, std::move(device), now);
    } catch (const std::exception& e) {
        // Nothing changed: the viewer learns that its arming did not take.
        logLineLimited(LogLevel::error, "armed-state-file", e.what());
        return errorReply(503, "state_unavailable", "The server could not store the armed state");
    }
    if (!stored) {
        logLineLimited(LogLevel::warning, "armed", "armed room limit reached");
        return errorReply(503, "server_full", "The server has reached its armed-room limit");
    }
    return okReply(Json{{"armed", armed}});
}

Reply Relay::motionAlert(const Json& request, TimePoint now) {
    const std::string roomId = requireRoomId(request);
    auto reason = optionalString(request, "reason", kMaxTypeBytes);
    if (!reason || (*reason != "sound" && *reason != "motion")) {
        throwBadField("reason", "\"sound\" or \"motion\"");
    }
    auto label = optionalString(request, "label", kMaxLabelBytes);
    auto devices = _armed.devicesToAlert(roomId, now);
    // The reason is one of two known words, so it goes into the line as it is.
    logLine(LogLevel::debug, "motion_alert room " + maskRoom(roomId) + " reason " + *reason + " (" +
                                 std::to_string(++_alertsReceived[*reason]) + " received), " +
                                 std::to_string(devices.size()) + " device(s) to alert");
    if (!devices.empty()) {
        _notifier.notify(MotionAlert{roomId, *reason, label.value_or(""), devices});
    }
    return okReply(Json{{"notified", devices.size()}});
}

void Relay::chargePush(const std::string& clientKey, TimePoint now) {
    const auto decision = _pushLimiter.take(clientKey, now);
    if (!decision.allowed) {
        logLineLimited(LogLevel::info, "push-rate", "push rate limit hit by " + clientKey);
        throw RequestError(rateLimited(decision.retryAfter, "armed-state requests"));
    }
}

void Relay::expire() {
    std::lock_guard lock(_mutex);
    const TimePoint now = _now();
    _rooms.expire(now);
    if (now - _lastSweep >= kSweepInterval) {
        _lastSweep = now;
        _armed.expire(now);
        _joinLimiter.prune(now);
        _pushLimiter.prune(now);
    }
}

void Relay::close() {
    std::lock_guard lock(_mutex);
    _rooms.close();
}

RelayStats Relay::stats() const {
    std::lock_guard lock(_mutex);
    return RelayStats{_rooms.stats(), _armed.armedRooms()};
}

}  // namespace orvanta::server
