#pragma once

#include "json_fields.h"
#include "notifier.h"
#include "relay_limits.h"
#include "relay_reply.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvanta::server {

// Reading and checking the requests of the signaling endpoint, shared by every relay (in memory
// or on Redis) so that a client gets the same answer to the same mistake from either. Each reader
// throws RequestError carrying the reply the client gets.

// The body as a JSON object: size, nesting depth and syntax checked.
Json readRequestBody(std::string_view body, const RelayLimits& limits);
// The "action" field.
const std::string& readAction(const Json& request);

// What join, poll, send and hangup all carry.
struct StationFields {
    std::string roomId;
    std::string peerId;
    std::string role;
};
StationFields readStation(const Json& request);

struct PollFields : StationFields {
    std::uint64_t since = 0;
    bool wait = false;
};
PollFields readPoll(const Json& request);

struct SendFields : StationFields {
    const Json* message = nullptr;  // points into the request
    std::optional<std::string> toPeerId;
};
SendFields readSend(const Json& request);

// hangup: the recipient is checked, but a station always leaves the whole room.
StationFields readHangup(const Json& request);

struct SetArmedFields {
    std::string roomId;
    bool armed = false;
    std::optional<PushDevice> device;
};
SetArmedFields readSetArmed(const Json& request, const RelayLimits& limits);

struct AlertFields {
    std::string roomId;
    std::string reason;
    std::string label;
};
AlertFields readAlert(const Json& request);

// The message as stations will read it: the sender's identity and room come from the server,
// never from the sender, and only the keys of the message model travel.
std::string stampedMessage(const Json& message, const std::string& roomId, const std::string& role,
                           const std::string& peerId, const std::optional<std::string>& toPeerId);

// 429 with Retry-After for a per-address limit; `what` names the limited requests.
Reply rateLimited(std::chrono::seconds retryAfter, std::string_view what);

// The answers both relays give in the same situations.
Reply notJoinedReply();
Reply unknownActionReply();
Reply messageTooLargeReply(const RelayLimits& limits);
Reply stateUnavailableReply();
Reply armedRoomsFullReply();
Reply roomLimitReply();
Reply roomFullReply(const RelayLimits& limits);
Reply unknownPeerReply();
Reply queueFullReply();
Reply serverBusyReply();
// A camera's own server at home: a room that is not the camera's, and its room with every viewer
// place taken.
Reply noCameraReply();
Reply viewersFullReply(std::size_t maxViewers);

}  // namespace orvanta::server
