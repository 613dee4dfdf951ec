// The relay's abuse limits: each refusal has its status and error code, and what was queued
// before stays intact.
#include "relay_fixture.h"

using namespace std::chrono_literals;

namespace orvanta::server::test {
namespace {

Json errorOf(const Reply& reply) { return Json::parse(reply.body)["error"]; }

Json note(int n) { return Json{{"type", "ice"}, {"payload", {{"candidate", "c" + std::to_string(n)}}}}; }

TEST_F(RelayTest, FullRoomRefusesANewStationButNotAReturningOne) {
    limits.maxPeersPerRoom = 2;
    join(kCamera, "baby");
    join(kViewer, "parent");
    Reply third = join(kViewer2, "parent");
    EXPECT_EQ(third.status, 409u);
    EXPECT_EQ(errorOf(third), "room_full");
    EXPECT_EQ(join(kViewer, "parent").status, 200u);
}

TEST_F(RelayTest, RoomLimitRefusesNewRoomsOnly) {
    limits.maxRooms = 1;
    join(kCamera, "baby", kRoom);
    Reply other = join(kViewer, "parent", kOtherRoom);
    EXPECT_EQ(other.status, 503u);
    EXPECT_EQ(errorOf(other), "server_full");
    EXPECT_EQ(join(kViewer, "parent", kRoom).status, 200u);
}

TEST_F(RelayTest, FullQueueRefusesDirectMessagesAndSkipsItInBroadcasts) {
    limits.maxQueuedPerPeer = 3;
    join(kCamera, "baby");
    join(kViewer, "parent");   // the camera's ready is its first queued message
    join(kViewer2, "parent");  // and this one its second
    drain(kViewer2, "parent");

    EXPECT_EQ(send(kViewer, "parent", note(1), kCamera).status, 200u);
    Reply direct = send(kViewer, "parent", note(2), kCamera);
    EXPECT_EQ(direct.status, 429u);
    EXPECT_EQ(errorOf(direct), "queue_full");

    Reply broadcast = send(kViewer, "parent", Json{{"type", "securityArmed"}});
    ASSERT_EQ(broadcast.status, 200u);
    Json body = Json::parse(broadcast.body);
    EXPECT_EQ(body["delivered"], 1);
    EXPECT_EQ(body["skipped"], Json::array({kCamera}));
    EXPECT_EQ(typesOf(drain(kViewer2, "parent")), std::vector<std::string>{"securityArmed"});

    // Nothing already queued was dropped, and reading makes room again.
    Json camera = drain(kCamera, "baby");
    EXPECT_EQ(typesOf(camera), (std::vector<std::string>{"ready", "ready", "ice"}));
    EXPECT_EQ(send(kViewer, "parent", note(3), kCamera).status, 200u);
}

TEST_F(RelayTest, OversizeMessageIsRefused) {
    limits.maxMessageBytes = 1000;
    join(kCamera, "baby");
    join(kViewer, "parent");
    Reply big = send(kCamera, "baby",
                     Json{{"type", "offer"}, {"payload", {{"sdp", std::string(1000, 'x')}}}}, kViewer);
    EXPECT_EQ(big.status, 413u);
    EXPECT_EQ(errorOf(big), "message_too_large");
    EXPECT_EQ(send(kCamera, "baby", note(1), kViewer).status, 200u);
}

TEST_F(RelayTest, MessageMemoryLimitRefusesWithServerBusy) {
    limits.maxQueuedBytesTotal = 600;
    join(kCamera, "baby");
    join(kViewer, "parent");  // two ready notices, about 300 bytes
    unsigned status = 200;
    for (int i = 0; i < 10 && status == 200; ++i) status = send(kCamera, "baby", note(i), kViewer).status;
    EXPECT_EQ(status, 503u);
    EXPECT_LE(relay().stats().rooms.queuedBytes, 600u);
}

TEST_F(RelayTest, JoinsIntoNewRoomsAreRateLimitedPerAddress) {
    limits.joinBurst = 3;
    limits.joinInterval = 30s;
    const std::vector<std::string> peers{"aaaaaaaaa1", "aaaaaaaaa2", "aaaaaaaaa3", "aaaaaaaaa4"};
    const std::vector<std::string> rooms{"000001", "000002", "000003", "000004"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(join(peers[i], "parent", rooms[i], "198.51.100.7").status, 200u) << i;
    }
    Reply limited = join(peers[3], "parent", rooms[3], "198.51.100.7");
    EXPECT_EQ(limited.status, 429u);
    EXPECT_EQ(errorOf(limited), "rate_limited");
    EXPECT_EQ(limited.retryAfterSeconds, 30u);
    EXPECT_EQ(Json::parse(limited.body)["retryAfter"], 30);

    // Re-joining a room one is in costs nothing; other addresses are not affected.
    EXPECT_EQ(join(peers[0], "parent", rooms[0], "198.51.100.7").status, 200u);
    EXPECT_EQ(join(peers[3], "parent", rooms[3], "198.51.100.8").status, 200u);

    advance(29s);
    EXPECT_EQ(join("aaaaaaaaa5", "parent", "000005", "198.51.100.7").status, 429u);
    advance(1s);
    EXPECT_EQ(join("aaaaaaaaa5", "parent", "000005", "198.51.100.7").status, 200u);
}

// Many households behind one carrier address come back after a restart of the server: their
// cameras and viewers re-join their own rooms without limit, while wrong PINs from that address
// (a viewer's join where no camera is, a camera's join where another camera is) are still limited.
TEST_F(RelayTest, OnlyGuessesCountAgainstTheJoinLimit) {
    limits.joinBurst = 3;
    limits.joinInterval = 30s;
    const std::string carrier = "100.64.0.1";
    auto id = [](char kind, int i) { return std::string(1, kind) + std::string(8, '0') + std::to_string(i % 10); };
    auto room = [](int i) { return std::string("5000") + std::to_string(10 + i); };
    for (int i = 0; i < 10; ++i) EXPECT_EQ(join(id('c', i), "baby", room(i), carrier).status, 200u) << i;
    for (int i = 0; i < 10; ++i) EXPECT_EQ(join(id('v', i), "parent", room(i), carrier).status, 200u) << i;

    for (int i = 0; i < 3; ++i) EXPECT_EQ(join(id('g', i), "parent", "90000" + std::to_string(i), carrier).status, 200u);
    EXPECT_EQ(join(id('g', 3), "parent", "900003", carrier).status, 429u);
    EXPECT_EQ(join(id('x', 0), "baby", room(0), carrier).status, 429u) << "a second camera in a held room is a guess";
    // Households still come back meanwhile.
    EXPECT_EQ(join(id('w', 1), "parent", room(1), carrier).status, 200u);
}

TEST_F(RelayTest, ArmedStateAndAlertsAreRateLimitedPerAddress) {
    limits.pushBurst = 2;
    limits.pushInterval = 5s;
    const Json get{{"action", "get_armed"}, {"roomId", kRoom}};
    EXPECT_EQ(call(get, "203.0.113.1").status, 200u);
    EXPECT_EQ(call(get, "203.0.113.1").status, 200u);
    Reply limited = call(get, "203.0.113.1");
    EXPECT_EQ(limited.status, 429u);
    EXPECT_EQ(limited.retryAfterSeconds, 5u);
    EXPECT_EQ(call(get, "203.0.113.2").status, 200u);
}

}  // namespace
}  // namespace orvanta::server::test
