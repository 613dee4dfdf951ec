#include "relay.h"

#include "relay_request.h"
#include "server_log.h"

namespace orvanta::server {
namespace {

constexpr auto kSweepInterval = std::chrono::minutes(1);

}  // namespace

Relay::Relay(RelayLimits limits, TimeSource now, Notifier& notifier, ArmedStateFile* state,
             std::optional<HomeRoom> home)
    : _limits(limits),
      _home(std::move(home)),
      _now(std::move(now)),
      _notifier(notifier),
      _rooms(_limits),
      _armed(_limits, state, _now()),
      _joinLimiter(_limits.joinBurst, _limits.joinInterval, _limits.maxTrackedAddresses),
      _pushLimiter(_limits.pushBurst, _limits.pushInterval, _limits.maxTrackedAddresses),
      _lastSweep(_now()) {}

std::optional<Reply> Relay::handle(std::string_view body, const std::string& clientKey,
                                   HeldReply later) {
    try {
        const Json request = readRequestBody(body, _limits);
        std::lock_guard lock(_mutex);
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
    const std::string& action = readAction(request);
    const TimePoint now = _now();

    if (action == "poll") {
        const PollFields poll = readPoll(request);
        auto reply = _rooms.poll(poll.peerId, poll.roomId, poll.since, poll.wait, now, std::move(later));
        held = !reply.has_value();
        return reply ? std::move(*reply) : Reply{};
    }
    if (action == "send") return send(request, now);
    if (action == "join") return join(request, clientKey, now);
    if (action == "hangup") {
        const StationFields station = readHangup(request);
        return _rooms.leave(station.peerId, station.roomId, now);
    }
    if (action == "get_armed" || action == "set_armed" || action == "motion_alert") {
        chargePush(clientKey, now);
        // At home an answer about a room tells whether its PIN is right: a guess like a join.
        if (_home) {
            if (auto refusal = homeGate(requireRoomId(request) == _home->roomId, clientKey, now))
                return *refusal;
        }
        if (action == "get_armed")
            return okReply(Json{{"armed", _armed.isArmed(requireRoomId(request), now)}});
        return action == "set_armed" ? setArmed(request, now) : motionAlert(request, now);
    }
    return unknownActionReply();
}

Reply Relay::join(const Json& request, const std::string& clientKey, TimePoint now) {
    if (_home) return joinHome(readStation(request), clientKey, now);
    const auto [roomId, peerId, role] = readStation(request);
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

Reply Relay::joinHome(const StationFields& station, const std::string& clientKey, TimePoint now) {
    const auto& [roomId, peerId, role] = station;
    if (_rooms.isMember(peerId, roomId)) return _rooms.join(peerId, role, roomId, now);
    // A second camera in the camera's own room is as wrong as a wrong PIN, and gets the same
    // answer.
    const bool right =
        roomId == _home->roomId && !(role == "baby" && _rooms.hasOther(roomId, "baby", peerId));
    if (auto refusal = homeGate(right, clientKey, now)) return std::move(*refusal);
    if (role == "parent" && _rooms.count(roomId, "parent") >= _home->maxViewers) {
        return viewersFullReply(_home->maxViewers);
    }
    return _rooms.join(peerId, role, roomId, now);
}

std::optional<Reply> Relay::homeGate(bool right, const std::string& clientKey, TimePoint now) {
    // Wrong guesses pay; the right PIN only needs the address to have guesses left.
    const auto decision =
        right ? _joinLimiter.peek(clientKey, now) : _joinLimiter.take(clientKey, now);
    if (!decision.allowed) {
        logLineLimited(LogLevel::info, "join-rate", "join rate limit hit by " + clientKey);
        return rateLimited(decision.retryAfter, "joins");
    }
    if (!right) {
        logLineLimited(LogLevel::info, "wrong-pin", "wrong PIN from " + clientKey);
        return noCameraReply();
    }
    return std::nullopt;
}

Reply Relay::send(const Json& request, TimePoint now) {
    const SendFields send = readSend(request);
    const std::string* role = _rooms.roleOf(send.peerId);
    if (!role || !_rooms.isMember(send.peerId, send.roomId)) return notJoinedReply();
    std::string encoded = stampedMessage(*send.message, send.roomId, *role, send.peerId, send.toPeerId);
    if (encoded.size() > _limits.maxMessageBytes) return messageTooLargeReply(_limits);
    return _rooms.send(send.peerId, send.roomId, send.toPeerId, encoded, now);
}

Reply Relay::setArmed(const Json& request, TimePoint now) {
    SetArmedFields fields = readSetArmed(request, _limits);
    bool stored = false;
    try {
        stored = _armed.set(fields.roomId, fields.armed, std::move(fields.device), now);
    } catch (const std::exception& e) {
        // Nothing changed: the viewer learns that its arming did not take.
        logLineLimited(LogLevel::error, "armed-state-file", e.what());
        return stateUnavailableReply();
    }
    if (!stored) {
        logLineLimited(LogLevel::warning, "armed", "armed room limit reached");
        return armedRoomsFullReply();
    }
    return okReply(Json{{"armed", fields.armed}});
}

Reply Relay::motionAlert(const Json& request, TimePoint now) {
    const AlertFields alert = readAlert(request);
    auto devices = _armed.devicesToAlert(alert.roomId, now);
    // The reason is one of two known words, so it goes into the line as it is.
    logLine(LogLevel::debug, "motion_alert room " + maskRoom(alert.roomId) + " reason " + alert.reason + " (" +
                                 std::to_string(++_alertsReceived[alert.reason]) + " received), " +
                                 std::to_string(devices.size()) + " device(s) to alert");
    if (!devices.empty()) {
        _notifier.notify(MotionAlert{alert.roomId, alert.reason, alert.label, devices});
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
