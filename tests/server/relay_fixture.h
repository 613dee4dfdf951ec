#pragma once

// Drives the relay core directly, with a manual clock and a notifier that records alerts.

#include "relay.h"

#include "test_stations.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvanta::server::test {

class RecordingNotifier : public Notifier {
public:
    void notify(const MotionAlert& alert) override { alerts.push_back(alert); }
    std::vector<MotionAlert> alerts;
};

// A poll the relay holds; `reply` is set when the relay answers it.
struct HeldPoll {
    std::optional<Reply> reply;
    int answers = 0;
    Json json() const { return reply ? Json::parse(reply->body) : Json(); }
};

class RelayTest : public StationTest {
protected:

    RelayTest() { limits.joinInterval = std::chrono::milliseconds(0); }

    Relay& relay() {
        if (!_relay) {
            _relay = std::make_unique<Relay>(
                limits, [this] { return now; }, notifier, state.get(), home);
        }
        return *_relay;
    }
    // Starts over, as a restarted server would.
    void restart() { _relay.reset(); }

    // A request the relay must answer at once.
    Reply call(const Json& body, const std::string& client = "192.0.2.1") {
        auto reply = relay().handle(body.dump(), client, [](Reply) {
            ADD_FAILURE() << "request unexpectedly held";
        });
        if (!reply) {
            ADD_FAILURE() << "no immediate reply to " << body.dump();
            return Reply{0, "null", 0};
        }
        return *reply;
    }
    Json callJson(const Json& body, const std::string& client = "192.0.2.1") {
        return Json::parse(call(body, client).body);
    }

    static Json station(const char* action, const std::string& room, const std::string& role,
                        const std::string& peer) {
        return Json{{"action", action}, {"roomId", room}, {"fromRole", role}, {"fromPeerId", peer}};
    }
    Reply join(const std::string& peer, const std::string& role, const std::string& room = kRoom,
               const std::string& client = "192.0.2.1") {
        return call(station("join", room, role, peer), client);
    }
    // A poll that does not wait: the peer's messages after `since`.
    Json poll(const std::string& peer, const std::string& role, std::uint64_t since = 0,
              const std::string& room = kRoom) {
        Json body = station("poll", room, role, peer);
        body["since"] = since;
        return callJson(body);
    }
    // Reads everything queued for a peer and acknowledges it; returns the messages.
    Json drain(const std::string& peer, const std::string& role, const std::string& room = kRoom) {
        Json first = poll(peer, role, 0, room);
        poll(peer, role, first["since"].get<std::uint64_t>(), room);
        return first["messages"];
    }
    std::shared_ptr<HeldPoll> holdPoll(const std::string& peer, const std::string& role,
                                       std::uint64_t since = 0, const std::string& room = kRoom) {
        Json body = station("poll", room, role, peer);
        body["since"] = since;
        body["wait"] = 1;
        auto held = std::make_shared<HeldPoll>();
        auto reply = relay().handle(body.dump(), "192.0.2.1", [held](Reply r) {
            held->reply = std::move(r);
            ++held->answers;
        });
        if (reply) ADD_FAILURE() << "poll answered at once: " << reply->body;
        return held;
    }
    Reply send(const std::string& peer, const std::string& role, const Json& message,
               const std::optional<std::string>& to = std::nullopt,
               const std::string& room = kRoom) {
        Json body = station("send", room, role, peer);
        if (to) body["toPeerId"] = *to;
        body["message"] = message;
        return call(body);
    }
    void advance(std::chrono::milliseconds step) {
        now += step;
        relay().expire();
    }

    RelayLimits limits;
    RecordingNotifier notifier;
    // Where armed rooms are kept across restarts; none: memory only.
    std::unique_ptr<ArmedStateFile> state;
    // Set: the relay serves this one room, as a camera's own server at home.
    std::optional<HomeRoom> home;
    std::chrono::steady_clock::time_point now{std::chrono::hours(1)};

private:
    std::unique_ptr<Relay> _relay;
};

// The types of a list of messages, in order.
std::vector<std::string> typesOf(const Json& messages);

}  // namespace orvanta::server::test
