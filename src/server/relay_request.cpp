#include "relay_request.h"

#include <array>

namespace orvanta::server {
namespace {

// Deep enough for any message a station sends (payloads nest two levels), shallow enough that no
// walk over a parsed body can run out of stack.
constexpr std::size_t kMaxJsonDepth = 32;
// Limits in bytes for text fields; kMaxTypeBytes covers the message type and also the reason of an
// alert.
constexpr std::size_t kMaxTypeBytes = 64;
constexpr std::size_t kMaxPlatformBytes = 32;
constexpr std::size_t kMaxLabelBytes = 256;

// Types only the server sends: a station forging them could make a camera offer to a peer of
// its choosing, or make other stations drop their links.
constexpr std::array<std::string_view, 3> kServerOnlyTypes{"ready", "hangup", "error"};

// Returns a reference into `request`, not a copy. The iterators are dereferenced right after their
// checks, so this relies on throwBadField not returning.
const Json& requireMessage(const Json& request) {
    auto message = request.find("message");
    if (message == request.end() || !message->is_object()) throwBadField("message", "a JSON object");
    auto type = message->find("type");
    if (type == message->end() || !type->is_string() || type->get_ref<const std::string&>().empty() ||
        type->get_ref<const std::string&>().size() > kMaxTypeBytes) {
        throwBadField("message.type", "a non-empty string");
    }
    // A missing key and an explicit null are both accepted, so later code must test is_string()
    // before reading one of these as text. For roomId, fromRole and fromPeerId the type is all
    // that matters, because stampedMessage takes the values from its arguments.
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

Json readRequestBody(std::string_view body, const RelayLimits& limits) {
    // Size comes first so that the depth scan and the parser only see bodies within the limit.
    // Depth comes before parsing because the parser builds the nested value. A depth of 32 passes
    // and 33 is refused.
    if (body.size() > limits.maxBodyBytes) {
        throw RequestError(errorReply(413, "body_too_large",
                                      "The request body exceeds " + std::to_string(limits.maxBodyBytes) +
                                          " bytes"));
    }
    if (jsonNestingDepth(body) > kMaxJsonDepth) {
        throw RequestError(errorReply(400, "invalid_json", "The request body nests too deeply"));
    }
    // With exceptions turned off, a syntax error gives a discarded value instead of throwing, and
    // the next check turns that into a 400.
    Json request = Json::parse(body, nullptr, false);
    if (request.is_discarded()) {
        throw RequestError(errorReply(400, "invalid_json", "The request body is not valid JSON"));
    }
    // Valid JSON such as [] or 5 stops here, since the readers look fields up by key.
    if (!request.is_object()) {
        throw RequestError(errorReply(400, "invalid_request", "The request body must be a JSON object"));
    }
    return request;
}

const std::string& readAction(const Json& request) {
    auto action = request.find("action");
    if (action == request.end() || !action->is_string()) throwBadField("action", "a string");
    return action->get_ref<const std::string&>();
}

// The order decides which mistake is reported when there are several: a bad room id comes before a
// bad peer id or role.
StationFields readStation(const Json& request) {
    StationFields fields;
    fields.roomId = requireRoomId(request);
    fields.peerId = requirePeerId(request, "fromPeerId");
    fields.role = requireRole(request);
    return fields;
}

PollFields readPoll(const Json& request) {
    PollFields fields;
    static_cast<StationFields&>(fields) = readStation(request);
    fields.since = readCursor(request);
    fields.wait = readWaitFlag(request);
    return fields;
}

SendFields readSend(const Json& request) {
    SendFields fields;
    static_cast<StationFields&>(fields) = readStation(request);
    // Only a pointer is kept, so the result is valid while `request` lives unchanged.
    fields.message = &requireMessage(request);
    fields.toPeerId = optionalPeerId(request, "toPeerId");
    // Stations put the recipient in the request and in the message; either alone addresses it,
    // so a targeted offer is never broadcast to the whole room.
    std::optional<std::string> messageTo;
    // requireMessage has only made sure that this is a string or null, so the id format is checked
    // here.
    if (auto to = fields.message->find("toPeerId"); to != fields.message->end() && to->is_string()) {
        if (!isPeerId(to->get_ref<const std::string&>())) {
            throwBadField("message.toPeerId", "a string of 10 characters 0-9 a-z");
        }
        messageTo = to->get<std::string>();
    }
    // Naming the recipient twice is fine if both agree. With "aaaaaaaaa1" in the request and
    // "aaaaaaaaa2" in the message, the send is refused.
    if (fields.toPeerId && messageTo && *fields.toPeerId != *messageTo) {
        throwBadField("toPeerId", "the same as message.toPeerId");
    }
    // Still empty when neither place names a recipient; RoomStore::send takes that as everyone in
    // the room but the sender.
    if (!fields.toPeerId) fields.toPeerId = messageTo;
    return fields;
}

StationFields readHangup(const Json& request) {
    StationFields fields = readStation(request);
    // Called for its check alone; the result is dropped.
    optionalPeerId(request, "toPeerId");
    return fields;
}

SetArmedFields readSetArmed(const Json& request, const RelayLimits& limits) {
    SetArmedFields fields;
    fields.roomId = requireRoomId(request);
    fields.armed = requireBool(request, "armed");
    auto token = optionalString(request, "deviceToken", limits.maxDeviceTokenBytes);
    auto platform = optionalString(request, "platform", kMaxPlatformBytes);
    // A platform without a token is checked but gives no device, while a token without a platform
    // gives a device with an empty platform.
    if (token && !token->empty()) fields.device = PushDevice{*token, platform.value_or("")};
    return fields;
}

AlertFields readAlert(const Json& request) {
    AlertFields fields;
    fields.roomId = requireRoomId(request);
    auto reason = optionalString(request, "reason", kMaxTypeBytes);
    if (!reason || !isAlertReason(*reason)) {
        std::string expected;
        for (const auto name : kAlertReasons) {
            if (!expected.empty()) expected += " or ";
            expected += '"' + std::string(name) + '"';
        }
        throwBadField("reason", expected);
    }
    fields.reason = *reason;
    fields.label = optionalString(request, "label", kMaxLabelBytes).value_or("");
    return fields;
}

std::string stampedMessage(const Json& message, const std::string& roomId, const std::string& role,
                           const std::string& peerId, const std::optional<std::string>& toPeerId) {
    Json out = Json::object();
    // Looking up a key in a const object needs the key to exist, so only a message that passed
    // requireMessage may come here.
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
    return dumpJson(out);
}

// With 7 seconds and "joins" the text reads "Too many joins from this address; retry in 7 s", and
// the 7 also goes into the body and into retryAfterSeconds. The value must not be negative, as it
// is cast to unsigned.
Reply rateLimited(std::chrono::seconds retryAfter, std::string_view what) {
    Reply reply = errorReply(429, "rate_limited",
                             "Too many " + std::string(what) + " from this address; retry in " +
                                 std::to_string(retryAfter.count()) + " s",
                             Json{{"retryAfter", retryAfter.count()}});
    reply.retryAfterSeconds = static_cast<unsigned>(retryAfter.count());
    return reply;
}

Reply notJoinedReply() {
    return errorReply(409, "not_joined", "This peer has not joined the room; join first");
}

// The list is plain text, so a new action has to be added here by hand.
Reply unknownActionReply() {
    return errorReply(400, "unknown_action",
                      "action must be one of join, poll, send, hangup, set_armed, get_armed, "
                      "motion_alert");
}

// Concerns one message; the limit on the whole body is separate and answered by readRequestBody.
Reply messageTooLargeReply(const RelayLimits& limits) {
    return errorReply(413, "message_too_large",
                      "A message may have at most " + std::to_string(limits.maxMessageBytes) + " bytes");
}

Reply stateUnavailableReply() {
    return errorReply(503, "state_unavailable", "The server could not store the armed state");
}

// Has the same status and code as roomLimitReply, so only the text tells the two apart.
Reply armedRoomsFullReply() {
    return errorReply(503, "server_full", "The server has reached its armed-room limit");
}

Reply roomLimitReply() {
    return errorReply(503, "server_full", "The server has reached its room limit; try later");
}

Reply roomFullReply(const RelayLimits& limits) {
    return errorReply(409, "room_full",
                      "The room already has " + std::to_string(limits.maxPeersPerRoom) + " stations");
}

Reply unknownPeerReply() {
    return errorReply(404, "unknown_peer", "No station with that peer id is in the room");
}

Reply queueFullReply() {
    return errorReply(429, "queue_full", "The recipient has too many unread messages; try later");
}

Reply noCameraReply() {
    return errorReply(404, "no_camera", "No camera here uses this PIN");
}

// Shares the code "room_full" with roomFullReply, but counts viewers rather than all stations.
Reply viewersFullReply(std::size_t maxViewers) {
    return errorReply(409, "room_full",
                      "The camera already has " + std::to_string(maxViewers) + " viewers");
}

Reply serverBusyReply() { return errorReply(503, "server_busy", "The server holds too many messages"); }

}  // namespace orvanta::server
