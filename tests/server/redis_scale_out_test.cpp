// Two orvanta-signal programs sharing one real redis-server behave as one server: stations on
// different instances pair and talk in order, notices and time-outs cross instances, armed rooms
// and the join limit are shared, and the stations of a killed instance go on through the other.
#include "program_process.h"
#include "redis_server.h"
#include "test_http_client.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace orvanta::server::test {
namespace {

constexpr const char* kToken = "sc4leouttoken01";
constexpr const char* kRoom = "424242";
constexpr const char* kCamera = "camera0001";
constexpr const char* kViewer = "viewer0001";
constexpr const char* kViewer2 = "viewer0002";

// One station's view of the server: its identity and its poll cursor, whichever instance it asks.
struct Station {
    std::string room;
    std::string role;
    std::string peer;
    std::uint64_t since = 0;

    Json poll(const SignalClient& through, bool wait = false) {
        const HttpResult result = through.poll(room, role, peer, since, wait);
        const Json body = result.json();
        if (result.status != 200 || !body.contains("messages")) {
            ADD_FAILURE() << "poll of " << peer << " answered " << result.status << ": " << result.body;
            return Json::array();
        }
        since = body["since"].get<std::uint64_t>();
        return body["messages"];
    }
    // Polls (held) until a message of `type` comes, at most `polls` times; every message read on
    // the way is appended to `seen`. Returns that message, or null.
    Json waitFor(const SignalClient& through, const std::string& type, std::vector<Json>* seen = nullptr,
                 int polls = 30) {
        for (int i = 0; i < polls; ++i) {
            for (const auto& message : poll(through, true)) {
                if (seen) seen->push_back(message);
                if (message["type"] == type) return message;
            }
        }
        return nullptr;
    }
};

class RedisScaleOutTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (RedisServer::program().empty()) {
            GTEST_SKIP() << "redis-server is not installed (scripts/setup.sh installs it): the tests of "
                            "several instances sharing one Redis did not run";
        }
        redis = std::make_unique<RedisServer>();
        ASSERT_TRUE(redis->started()) << "redis-server did not answer PING";
    }

    // Starts an instance on the shared Redis; its client, or a failed test.
    std::unique_ptr<SignalClient> instance(std::unique_ptr<Program>& program, std::vector<std::string> extra = {}) {
        std::vector<std::string> args{"--listen", "127.0.0.1:0", "--redis", redis->url(), "--poll-hold", "5",
                                      "--join-interval", "0"};
        args.insert(args.end(), extra.begin(), extra.end());
        program = std::make_unique<Program>(args, kToken);
        const auto port = program->waitListening();
        EXPECT_NE(port, 0) << program->output;
        return std::make_unique<SignalClient>(port, kToken);
    }

    // Runs `poll` (a held poll of `peer`) on a thread of its own and returns once the instance has
    // taken it up: every poll stamps the peer's last contact in Redis, so the stamp is moved back
    // first and the poll shows when it moves forward. A poll is registered as held before it
    // reads the queue, so whatever is sent from then on must wake it.
    template <class Poll>
    std::future<Json> heldPoll(const std::string& peer, Poll poll) {
        RedisConnection probe(redis->address(), std::chrono::seconds(5));
        const long long stamped = replyInteger(*probe.command({"ZSCORE", "orv:seen", peer}));
        probe.command({"ZADD", "orv:seen", "XX", std::to_string(stamped - 1000), peer});
        auto result = std::async(std::launch::async, poll);
        for (int i = 0; i < 1000; ++i) {
            if (replyInteger(*probe.command({"ZSCORE", "orv:seen", peer})) >= stamped) return result;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ADD_FAILURE() << "the poll of " << peer << " never reached the server";
        return result;
    }

    std::unique_ptr<RedisServer> redis;
    std::unique_ptr<Program> programA;
    std::unique_ptr<Program> programB;
};

std::vector<std::string> typesOf(const std::vector<Json>& messages) {
    std::vector<std::string> types;
    for (const auto& message : messages) types.push_back(message["type"]);
    return types;
}

Json ice(int n) { return Json{{"type", "ice"}, {"payload", {{"candidate", "c" + std::to_string(n)}}}}; }

TEST_F(RedisScaleOutTest, StationsOnTwoInstancesPairAndExchangeEveryMessageInOrder) {
    auto a = instance(programA);
    auto b = instance(programB);
    Station camera{kRoom, "baby", kCamera};
    Station viewer{kRoom, "parent", kViewer};
    ASSERT_EQ(a->join(kRoom, "baby", kCamera).status, 200u);

    // The camera's poll is held on A; the viewer joining on B wakes it with ready (a missed wake
    // would end the hold empty).
    auto held = heldPoll(kCamera, [&] { return camera.poll(*a, true); });
    ASSERT_EQ(b->join(kRoom, "parent", kViewer).status, 200u);
    const Json ready = held.get();
    ASSERT_EQ(ready.size(), 1u) << ready.dump();
    EXPECT_EQ(ready[0]["type"], "ready");
    EXPECT_EQ(ready[0]["payload"]["parentPeerId"], kViewer);
    const Json viewerReady = viewer.poll(*b);
    ASSERT_EQ(viewerReady.size(), 1u);
    EXPECT_EQ(viewerReady[0]["payload"]["babyPeerId"], kCamera);

    // The viewer sends through both instances in turn; the camera reads through A, then B, with
    // one cursor, and gets each message once, in the order sent.
    constexpr int kMessages = 60;
    for (int i = 0; i < kMessages; ++i) {
        ASSERT_EQ((i % 2 ? *a : *b).send(kRoom, "parent", kViewer, ice(i), kCamera).status, 200u);
    }
    std::vector<std::string> candidates;
    for (int i = 0; i < 20 && candidates.size() < kMessages; ++i) {
        for (const auto& message : camera.poll(i % 2 ? *b : *a)) {
            EXPECT_EQ(message["fromPeerId"], kViewer);
            EXPECT_EQ(message["fromRole"], "parent");
            candidates.push_back(message["payload"]["candidate"]);
        }
    }
    std::vector<std::string> expected;
    for (int i = 0; i < kMessages; ++i) expected.push_back("c" + std::to_string(i));
    EXPECT_EQ(candidates, expected);

    // The other way: the camera's broadcast through A reaches the viewer's poll held on B.
    auto viewerHeld = heldPoll(kViewer, [&] { return viewer.poll(*b, true); });
    Json offer{{"type", "offer"}, {"payload", {{"sdp", "v=0"}, {"type", "offer"}}}};
    ASSERT_EQ(a->send(kRoom, "baby", kCamera, offer).status, 200u);
    const Json got = viewerHeld.get();
    ASSERT_EQ(got.size(), 1u) << got.dump();
    EXPECT_EQ(got[0]["type"], "offer");
    EXPECT_EQ(got[0]["fromPeerId"], kCamera);
    EXPECT_EQ(camera.poll(*b).size(), 0u);
}

TEST_F(RedisScaleOutTest, HangupAndPeerTimeOutReachStationsOnTheOtherInstance) {
    auto a = instance(programA, {"--poll-hold", "1", "--peer-timeout", "3"});
    auto b = instance(programB, {"--poll-hold", "1", "--peer-timeout", "3"});
    Station camera{kRoom, "baby", kCamera};
    ASSERT_EQ(a->join(kRoom, "baby", kCamera).status, 200u);
    ASSERT_EQ(b->join(kRoom, "parent", kViewer).status, 200u);
    ASSERT_EQ(b->hangup(kRoom, "parent", kViewer).status, 200u);
    std::vector<Json> seen;
    const Json hangup = camera.waitFor(*a, "hangup", &seen);
    ASSERT_FALSE(hangup.is_null()) << Json(seen).dump();
    EXPECT_EQ(hangup["fromPeerId"], kViewer);
    EXPECT_EQ(hangup["fromRole"], "parent");

    // A viewer that joins through B and then goes silent is timed out; the camera, polling
    // through A all along, learns of it and stays in the room itself.
    ASSERT_EQ(b->join(kRoom, "parent", kViewer2).status, 200u);
    seen.clear();
    const Json timedOut = camera.waitFor(*a, "hangup", &seen);
    ASSERT_FALSE(timedOut.is_null()) << Json(seen).dump();
    EXPECT_EQ(timedOut["fromPeerId"], kViewer2);
    EXPECT_EQ(typesOf(seen), (std::vector<std::string>{"ready", "hangup"}));
    EXPECT_EQ(b->send(kRoom, "parent", kViewer2, ice(1), kCamera).json()["error"], "not_joined");
    EXPECT_EQ(b->send(kRoom, "baby", kCamera, ice(2)).status, 200u);
}

TEST_F(RedisScaleOutTest, ArmedRoomsAndAlertsAreSharedByTheInstances) {
    auto a = instance(programA);
    auto b = instance(programB);
    auto getArmed = [&](SignalClient& through) {
        return through.post(Json{{"action", "get_armed"}, {"roomId", kRoom}}).json();
    };
    auto alert = [&](SignalClient& through) {
        return through.post(Json{{"action", "motion_alert"}, {"roomId", kRoom}, {"reason", "motion"}, {"label", "Nursery"}})
            .json();
    };
    EXPECT_EQ(getArmed(*b), (Json{{"ok", true}, {"armed", false}}));
    ASSERT_EQ(a->post(Json{{"action", "set_armed"}, {"roomId", kRoom}, {"armed", true}, {"deviceToken", "phone-token-1"},
                           {"platform", "android"}})
                  .status,
              200u);
    // A desktop viewer arms through B without a token: the room keeps the phone's.
    ASSERT_EQ(b->post(Json{{"action", "set_armed"}, {"roomId", kRoom}, {"armed", true}, {"platform", "android"}}).status,
              200u);
    EXPECT_EQ(getArmed(*b), (Json{{"ok", true}, {"armed", true}}));
    EXPECT_EQ(alert(*b)["notified"], 1);
    // The instance that took the alert hands it to its notifier (here: the log).
    EXPECT_TRUE(programB->waitForOutput("to 1 device(s): \"android\"#")) << programB->output;

    ASSERT_EQ(b->post(Json{{"action", "set_armed"}, {"roomId", kRoom}, {"armed", false}}).status, 200u);
    EXPECT_EQ(getArmed(*a), (Json{{"ok", true}, {"armed", false}}));
    EXPECT_EQ(alert(*a)["notified"], 0);
}

TEST_F(RedisScaleOutTest, GuessedJoinsCountAgainstOneSharedLimit) {
    auto a = instance(programA, {"--join-burst", "3", "--join-interval", "60"});
    auto b = instance(programB, {"--join-burst", "3", "--join-interval", "60"});
    // A viewer trying PINs no camera holds, alternating between the instances: the allowance is
    // the address's, not each instance's.
    const std::vector<std::string> pins{"100001", "100002", "100003", "100004", "100005"};
    std::vector<unsigned> statuses;
    for (std::size_t i = 0; i < pins.size(); ++i) {
        statuses.push_back((i % 2 ? *b : *a).join(pins[i], "parent", "guesser001").status);
    }
    EXPECT_EQ(statuses, (std::vector<unsigned>{200, 200, 200, 429, 429}));
    const HttpResult limited = a->join("100006", "parent", "guesser001");
    EXPECT_EQ(limited.json()["error"], "rate_limited");
    EXPECT_FALSE(limited.retryAfter.empty());
    // A household's own camera room still opens: a station joining a room its camera holds is no
    // guess.
    ASSERT_EQ(b->join(kRoom, "baby", kCamera).status, 200u);
    EXPECT_EQ(a->join(kRoom, "parent", kViewer).status, 200u);
}

TEST_F(RedisScaleOutTest, HeldPollsShareTheFewRedisConnectionsOfTheirInstance) {
    auto a = instance(programA, {"--redis-connections", "2"});
    // Viewers in rooms of their own, each waiting for its camera.
    constexpr int kViewers = 24;
    std::vector<Station> viewers;
    auto id = [](const char* prefix, int i) {
        char text[11];
        std::snprintf(text, sizeof text, "%s%04d", prefix, i);
        return std::string(text);
    };
    for (int i = 0; i < kViewers; ++i) {
        viewers.push_back(Station{std::to_string(500000 + i), "parent", id("viewer", i)});
        ASSERT_EQ(a->join(viewers.back().room, "parent", viewers.back().peer).status, 200u);
    }
    std::vector<std::future<Json>> held;
    for (auto& viewer : viewers) held.push_back(heldPoll(viewer.peer, [&] { return viewer.poll(*a, true); }));
    // All of them held: the instance's two workers and its subscriber, plus this probe.
    const long long most = redis->connectedClients();
    EXPECT_LE(most, 4);
    for (int i = 0; i < kViewers; ++i) ASSERT_EQ(a->join(viewers[i].room, "baby", id("camera", i)).status, 200u);
    for (int i = 0; i < kViewers; ++i) {
        const Json got = held[i].get();
        ASSERT_EQ(got.size(), 1u) << got.dump();
        EXPECT_EQ(got[0]["type"], "ready");
        EXPECT_EQ(got[0]["payload"]["babyPeerId"], id("camera", i));
    }
}

TEST_F(RedisScaleOutTest, StationsOfAKilledInstanceGoOnThroughTheOther) {
    auto a = instance(programA);
    auto b = instance(programB);
    Station camera{kRoom, "baby", kCamera};
    Station viewer{kRoom, "parent", kViewer};
    ASSERT_EQ(a->join(kRoom, "baby", kCamera).status, 200u);
    ASSERT_EQ(a->join(kRoom, "parent", kViewer).status, 200u);
    ASSERT_FALSE(camera.waitFor(*a, "ready").is_null());
    ASSERT_FALSE(viewer.waitFor(*a, "ready").is_null());

    // The viewer's poll is held on A when A dies; the camera's offer was queued just before.
    Json offer{{"type", "offer"}, {"payload", {{"sdp", "v=0 before"}}}};
    ASSERT_EQ(a->send(kRoom, "baby", kCamera, offer, kViewer).status, 200u);
    ASSERT_EQ(a->send(kRoom, "baby", kCamera, ice(1), kViewer).status, 200u);
    auto cameraHeld = heldPoll(kCamera, [&] {
        try {
            return a->poll(kRoom, "baby", kCamera, camera.since, true).json();
        } catch (const std::exception&) {
            return Json();  // the connection broke
        }
    });
    programA->signal(SIGKILL);
    ASSERT_TRUE(programA->waitForExit().has_value());
    EXPECT_TRUE(cameraHeld.get().is_null());

    // Both stations join again through B, as stations do after a broken link, and go on with
    // their cursors: nothing queued before the kill is lost, nobody was hung up on.
    ASSERT_EQ(b->join(kRoom, "baby", kCamera).status, 200u);
    ASSERT_EQ(b->join(kRoom, "parent", kViewer).status, 200u);
    std::vector<Json> viewerSeen;
    ASSERT_FALSE(viewer.waitFor(*b, "ice", &viewerSeen).is_null()) << Json(viewerSeen).dump();
    EXPECT_EQ(typesOf(viewerSeen), (std::vector<std::string>{"offer", "ice"}));
    EXPECT_EQ(viewerSeen[0]["payload"]["sdp"], "v=0 before");

    Json answer{{"type", "answer"}, {"payload", {{"sdp", "v=0 answer"}}}};
    ASSERT_EQ(b->send(kRoom, "parent", kViewer, answer, kCamera).status, 200u);
    std::vector<Json> cameraSeen;
    ASSERT_FALSE(camera.waitFor(*b, "answer", &cameraSeen).is_null()) << Json(cameraSeen).dump();
    // The viewer's re-join asks for a fresh pairing; no hangup, since neither station left.
    EXPECT_EQ(typesOf(cameraSeen), (std::vector<std::string>{"ready", "answer"}));
}

}  // namespace
}  // namespace orvanta::server::test
