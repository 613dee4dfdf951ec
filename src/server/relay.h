#pragma once

#include "armed_store.h"
#include "notifier.h"
#include "rate_limiter.h"
#include "relay_limits.h"
#include "relay_reply.h"
#include "relay_request.h"
#include "room_store.h"
#include "signal_relay.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace orvanta::server {

// The one room of a camera's own server at home. The server is reachable by anyone on the home
// network and asks for no access token, so the PIN is the only key: every join with a PIN that
// is not this one is a wrong guess, counted against the per-address join limit and answered
// "no_camera". Once an address has used up its guesses, the right PIN is refused to it too, so
// the answer never tells a guesser which PIN was right.
struct HomeRoom {
    std::string roomId;  // the camera's PIN
    std::size_t maxViewers = 4;
};

// The single-instance relay: handles the body of one POST to the signaling endpoint, applies the
// per-address limits, and runs the action on the room and armed-state stores of this process
// (rooms and queues in memory; armed rooms also in the state file when one is given). It knows
// nothing of sockets or HTTP framing, and reads time only through the given time source, so it
// is tested with a manual clock. Every call answers at once except held polls.
//
// Thread-safe: one lock around everything. HeldReply callbacks and the notifier run with the
// lock held and must not call back into the relay.
class Relay final : public SignalRelay {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    using TimeSource = std::function<TimePoint()>;

    // `state`: where armed rooms and push devices are kept across restarts; none: memory only.
    // `home`: serve that one room only, as a camera's own server (see HomeRoom).
    Relay(RelayLimits limits, TimeSource now, Notifier& notifier, ArmedStateFile* state = nullptr,
          std::optional<HomeRoom> home = std::nullopt);

    // `clientKey` names the client for the rate limits (see addressKey). Returns the reply, or
    // nothing when the request is a poll that waits; `later` then receives the reply once.
    std::optional<Reply> handle(std::string_view body, const std::string& clientKey,
                                HeldReply later) override;
    void expire() override;
    void close() override;
    RelayStats stats() const override;
    const RelayLimits& limits() const override { return _limits; }

private:
    Reply dispatch(const Json& request, const std::string& clientKey, HeldReply& later,
                   bool& held);
    Reply join(const Json& request, const std::string& clientKey, TimePoint now);
    Reply joinHome(const StationFields& station, const std::string& clientKey, TimePoint now);
    // Home: nothing when the address may use the room (`right`: it is the camera's), else the
    // refusal; a wrong room is counted as a guess.
    std::optional<Reply> homeGate(bool right, const std::string& clientKey, TimePoint now);
    Reply send(const Json& request, TimePoint now);
    Reply setArmed(const Json& request, TimePoint now);
    Reply motionAlert(const Json& request, TimePoint now);
    void chargePush(const std::string& clientKey, TimePoint now);

    RelayLimits _limits;
    std::optional<HomeRoom> _home;
    TimeSource _now;
    Notifier& _notifier;
    mutable std::mutex _mutex;
    RoomStore _rooms;
    ArmedStore _armed;
    RateLimiter _joinLimiter;
    RateLimiter _pushLimiter;
    TimePoint _lastSweep;
    // Alerts received since the start, by reason: an operator following a verbose log sees at a
    // glance whether a camera reports, and how often, whatever the room's armed state.
    std::map<std::string, std::uint64_t> _alertsReceived;
};

}  // namespace orvanta::server
