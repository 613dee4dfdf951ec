// A camera's own server at home: one room, no token, the PIN as the only key.
#include "relay_fixture.h"
#include "server_fixture.h"

using namespace std::chrono_literals;

namespace orvanta::server::test {
namespace {

std::string errorOf(const Reply& reply) {
    return Json::parse(reply.body)["error"].get<std::string>();
}

class HomeRelayTest : public RelayTest {
protected:
    HomeRelayTest() {
        home = HomeRoom{kRoom, 2};
        limits.joinBurst = 3;
        limits.joinInterval = 30s;
    }
    static constexpr const char* kCameraHost = "127.0.0.1";
    static constexpr const char* kGuesser = "192.168.1.66";
    static constexpr const char* kFamily = "192.168.1.20";
};

// Another PIN is a wrong guess: refused, and counted until the address has none left. From then
// on the right PIN gets the same refusal, so the answers never single it out.
TEST_F(HomeRelayTest, OtherPinsAreCountedGuessesAndTheLimitHidesTheRightOne) {
    ASSERT_EQ(join(kCamera, "baby", kRoom, kCameraHost).status, 200u);
    for (int i = 0; i < 3; ++i) {
        Reply wrong = join("guess00000", "parent", "00000" + std::to_string(i), kGuesser);
        EXPECT_EQ(wrong.status, 404u) << i;
        EXPECT_EQ(errorOf(wrong), "no_camera") << i;
    }
    Reply limited = join("guess00000", "parent", "000009", kGuesser);
    EXPECT_EQ(limited.status, 429u);
    EXPECT_EQ(errorOf(limited), "rate_limited");
    Reply right = join("guess00000", "parent", kRoom, kGuesser);
    EXPECT_EQ(right.status, 429u) << "the right PIN must look like the wrong ones at the limit";
    // Asking about a room's armed state is a guess too.
    EXPECT_EQ(call(Json{{"action", "get_armed"}, {"roomId", kRoom}}, kGuesser).status, 429u);

    // Other addresses are not affected; the family's right PIN costs nothing, however often.
    for (int i = 0; i < 5; ++i) {
        const std::string viewer = "family000" + std::to_string(i);
        ASSERT_EQ(join(viewer, "parent", kRoom, kFamily).status, 200u) << i;
        ASSERT_EQ(call(station("hangup", kRoom, "parent", viewer), kFamily).status, 200u);
    }
    EXPECT_EQ(call(Json{{"action", "get_armed"}, {"roomId", "111111"}}, kFamily).status, 404u);
    EXPECT_EQ(
        call(Json{{"action", "set_armed"}, {"roomId", "111111"}, {"armed", true}}, kFamily).status,
        404u);
    EXPECT_EQ(join("family0009", "parent", "111112", kFamily).status, 404u);
    EXPECT_EQ(join("family0009", "parent", kRoom, kFamily).status, 429u)
        << "two wrong rooms and a wrong join";

    // Time gives guesses back one by one.
    advance(30s);
    EXPECT_EQ(join("guess00000", "parent", kRoom, kGuesser).status, 200u);
    EXPECT_EQ(join("guess00001", "parent", "000010", kGuesser).status, 404u);
    EXPECT_EQ(join("guess00001", "parent", kRoom, kGuesser).status, 429u);
}

TEST_F(HomeRelayTest, RoomHoldsOneCameraAndAtMostItsViewers) {
    ASSERT_EQ(join(kCamera, "baby", kRoom, kCameraHost).status, 200u);
    ASSERT_EQ(join(kViewer, "parent", kRoom, kFamily).status, 200u);
    ASSERT_EQ(join(kViewer2, "parent", kRoom, kFamily).status, 200u);
    Reply third = join("viewer0003", "parent", kRoom, kFamily);
    EXPECT_EQ(third.status, 409u);
    EXPECT_EQ(errorOf(third), "room_full");
    // Stations already in the room come back whenever they like.
    EXPECT_EQ(join(kViewer, "parent", kRoom, kFamily).status, 200u);
    EXPECT_EQ(join(kCamera, "baby", kRoom, kCameraHost).status, 200u);
    // A second camera with the right PIN is answered as a wrong PIN, and counted.
    Reply impostor = join("cam0000002", "baby", kRoom, kGuesser);
    EXPECT_EQ(impostor.status, 404u);
    EXPECT_EQ(errorOf(impostor), "no_camera");

    ASSERT_EQ(call(station("hangup", kRoom, "parent", kViewer), kFamily).status, 200u);
    EXPECT_EQ(join("viewer0003", "parent", kRoom, kFamily).status, 200u);
    // A camera that left (a hang-up and a new session) takes its room again.
    ASSERT_EQ(call(station("hangup", kRoom, "baby", kCamera), kCameraHost).status, 200u);
    EXPECT_EQ(join("cam0000003", "baby", kRoom, kCameraHost).status, 200u);
}

// The real server in home mode: reachable without a token, serving the camera's PIN only.
TEST_F(ServerTest, HomeServerNeedsNoTokenAndServesOnlyItsRoom) {
    options.token.clear();
    options.home = HomeRoom{kRoom, 4};
    start();
    SignalClient any(port, "whatever");
    EXPECT_EQ(any.get().status, 200u);
    HttpResult health = httpRequest(port, http::verb::get, "/signal.php");
    EXPECT_EQ(health.status, 200u);
    EXPECT_EQ(health.json(), (Json{{"ok", true}}));
    EXPECT_EQ(httpRequest(port, http::verb::get, "/other").status, 404u);

    ASSERT_EQ(any.join(kRoom, "baby", kCamera).status, 200u);
    ASSERT_EQ(any.join(kRoom, "parent", kViewer).status, 200u);
    HttpResult wrong = any.join(kOtherRoom, "parent", kViewer2);
    EXPECT_EQ(wrong.status, 404u);
    EXPECT_EQ(wrong.json()["error"], "no_camera");
    EXPECT_EQ(drain(kRoom, "baby", kCamera)[0]["payload"]["parentPeerId"], kViewer);
}

TEST_F(ServerTest, HomeServerRefusesARoomThatIsNoPinOrRedis) {
    options.token.clear();
    options.home = HomeRoom{"12345", 4};
    EXPECT_THROW(SignalServer(options).start(), std::runtime_error);
    options.home = HomeRoom{kRoom, 4};
    options.redisUrl = "redis://127.0.0.1:1";
    EXPECT_THROW(SignalServer(options).start(), std::runtime_error);
}

}  // namespace
}  // namespace orvanta::server::test
