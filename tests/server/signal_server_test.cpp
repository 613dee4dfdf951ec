// The real server over loopback sockets: health check, pairing and relay, held polls, graceful
// stop, restart on the same port, TLS.
#include "server_fixture.h"
#include "test_certificate.h"

#include <future>

using namespace std::chrono_literals;

namespace orvanta::server::test {
namespace {

// Reduces a message list to its type strings in arrival order, so one vector comparison checks
// both kind and order. An object without the key becomes "?" and fails that comparison; a JSON
// null, as left by an answer that did not parse, gives an empty list.
std::vector<std::string> typesOf(const Json& messages) {
    std::vector<std::string> types;
    for (const auto& m : messages) types.push_back(m.value("type", "?"));
    return types;
}

// The body is compared as a whole, so an extra key in the health answer fails the test too.
TEST_F(ServerTest, HealthCheckAnswersOk) {
    auto& signal = start();
    HttpResult health = signal.get();
    EXPECT_EQ(health.status, 200u);
    EXPECT_EQ(health.json(), (Json{{"ok", true}}));
    EXPECT_EQ(health.contentType, "application/json; charset=utf-8");
}

TEST_F(ServerTest, StationsPairRelayInOrderAndHangUp) {
    auto& signal = start();
    ASSERT_EQ(signal.join(kRoom, "baby", kCamera).status, 200u);
    ASSERT_EQ(signal.join(kRoom, "parent", kViewer).status, 200u);
    ASSERT_EQ(signal.join(kRoom, "parent", kViewer2).status, 200u);

    // Both viewers joined after the camera, so its queue holds one "ready" for each, in join
    // order. Draining also acknowledges them, which keeps them out of later drains.
    Json camera = drain(kRoom, "baby", kCamera);
    ASSERT_EQ(typesOf(camera), (std::vector<std::string>{"ready", "ready"}));
    EXPECT_EQ(camera[0]["payload"]["parentPeerId"], kViewer);
    EXPECT_EQ(camera[1]["payload"]["parentPeerId"], kViewer2);
    EXPECT_EQ(drain(kRoom, "parent", kViewer)[0]["payload"]["babyPeerId"], kCamera);
    // Discards whatever the second viewer's join queued; otherwise the later comparison with a
    // lone "torch" could see those messages as well.
    drain(kRoom, "parent", kViewer2);

    Json offer{{"type", "offer"}, {"roomId", kRoom}, {"payload", {{"sdp", "v=0"}, {"type", "offer"}}}};
    Json ice{{"type", "ice"}, {"payload", {{"candidate", "candidate:1"}, {"sdpMid", "0"}, {"sdpMLineIndex", 0}}}};
    Json state{{"type", "torch"}, {"payload", {{"active", true}}}};
    EXPECT_EQ(signal.send(kRoom, "baby", kCamera, offer, kViewer).status, 200u);
    // This message names no receiver, while the offer and the ice message name kViewer. The first
    // viewer therefore gets all three in sending order, and the second gets only "torch".
    EXPECT_EQ(signal.send(kRoom, "baby", kCamera, state).status, 200u);
    EXPECT_EQ(signal.send(kRoom, "baby", kCamera, ice, kViewer).status, 200u);

    Json viewer = drain(kRoom, "parent", kViewer);
    EXPECT_EQ(typesOf(viewer), (std::vector<std::string>{"offer", "torch", "ice"}));
    EXPECT_EQ(viewer[0]["fromPeerId"], kCamera);
    EXPECT_EQ(viewer[2]["payload"]["sdpMLineIndex"], 0);
    EXPECT_EQ(typesOf(drain(kRoom, "parent", kViewer2)), std::vector<std::string>{"torch"});

    EXPECT_EQ(signal.hangup(kRoom, "baby", kCamera).status, 200u);
    // Hanging up twice must succeed without a second notice: the loop below expects exactly one
    // "hangup" for each viewer.
    EXPECT_EQ(signal.hangup(kRoom, "baby", kCamera).status, 200u);
    for (const char* peer : {kViewer, kViewer2}) {
        Json left = drain(kRoom, "parent", peer);
        ASSERT_EQ(typesOf(left), std::vector<std::string>{"hangup"}) << peer;
        EXPECT_EQ(left[0]["fromPeerId"], kCamera);
    }
}

TEST_F(ServerTest, KeptAliveConnectionServesSeveralRequests) {
    auto& signal = start();
    // SignalClient opens a new connection for each call, so this test holds an HttpConnection
    // itself and takes only the target from `signal`. All three requests travel over this one
    // socket.
    HttpConnection connection(port);
    EXPECT_EQ(connection.request(http::verb::get, signal.target()).status, 200u);
    const Json join{{"action", "join"}, {"roomId", kRoom}, {"fromRole", "baby"}, {"fromPeerId", kCamera}};
    HttpResult joined = connection.request(http::verb::post, signal.target(), join.dump());
    EXPECT_EQ(joined.status, 200u);
    EXPECT_TRUE(joined.keepAlive);
    const Json poll{{"action", "poll"}, {"roomId", kRoom}, {"fromRole", "baby"}, {"fromPeerId", kCamera}, {"since", 0}};
    EXPECT_EQ(connection.request(http::verb::post, signal.target(), poll.dump()).json()["ok"], true);
}

TEST_F(ServerTest, HeldPollIsReleasedByAMessage) {
    auto& signal = start();
    signal.join(kRoom, "baby", kCamera);
    signal.join(kRoom, "parent", kViewer);
    drain(kRoom, "parent", kViewer);

    // The poll blocks its caller, so it runs on a second thread. Both threads can share `signal`:
    // its calls only read the port and token, and each opens its own connection.
    auto pending = std::async(std::launch::async, [&] {
        return signal.poll(kRoom, "parent", kViewer, 1000, true);
    });
    // Sending before the server holds the poll could queue the message first. The poll would then
    // be answered at once and the release would go untested.
    ASSERT_TRUE(waitFor([&] { return heldPolls() == 1; }));
    EXPECT_EQ(signal.send(kRoom, "baby", kCamera, Json{{"type", "videoQuality"}}, kViewer).status, 200u);
    HttpResult released = pending.get();
    EXPECT_EQ(released.status, 200u);
    EXPECT_EQ(typesOf(released.json()["messages"]), std::vector<std::string>{"videoQuality"});
}

TEST_F(ServerTest, HeldPollEndsEmptyAfterTheHoldTime) {
    // Options must be set before start(), which builds the server from them. 100 ms also stays far
    // below the client's own 10 s limit for an exchange.
    options.pollHold = 100ms;
    auto& signal = start();
    signal.join(kRoom, "parent", kViewer);
    // The viewer is alone in the room, so nothing arrives. The `since` of 42 must come back as 42,
    // so the station keeps its place.
    HttpResult ended = signal.poll(kRoom, "parent", kViewer, 42, true);
    EXPECT_EQ(ended.json(), (Json{{"ok", true}, {"messages", Json::array()}, {"since", 42}}));
}

TEST_F(ServerTest, StopAnswersHeldPollsAndClosesIdleConnections) {
    auto& signal = start();
    signal.join(kRoom, "parent", kViewer);
    // One completed request makes this a kept-alive connection waiting between requests, the state
    // that stop() has to end.
    HttpConnection idle(port);
    ASSERT_EQ(idle.request(http::verb::get, signal.target()).status, 200u);
    auto pending = std::async(std::launch::async, [&] {
        return signal.poll(kRoom, "parent", kViewer, 5, true);
    });
    ASSERT_TRUE(waitFor([&] { return heldPolls() == 1; }));

    // The held poll must get a proper answer rather than a broken connection: status 200, no
    // messages, its own `since` of 5, and a notice that the connection will not be kept.
    server->stop();
    HttpResult answered = pending.get();
    EXPECT_EQ(answered.status, 200u);
    EXPECT_TRUE(answered.json()["messages"].empty());
    EXPECT_EQ(answered.json()["since"], 5);
    EXPECT_FALSE(answered.keepAlive);
    EXPECT_TRUE(idle.closedByServer());
    EXPECT_FALSE(server->running());
}

TEST_F(ServerTest, RestartKeepsThePortAndStartsAfresh) {
    auto& signal = start();
    signal.join(kRoom, "baby", kCamera);
    server->stop();
    EXPECT_THROW(httpRequest(port, http::verb::get, signal.target()), std::exception);

    // `signal` still holds the old port number, so the same server object has to come back on
    // exactly that port.
    EXPECT_EQ(server->start(), port);
    EXPECT_EQ(signal.get().status, 200u);
    // The rooms went with the old run: the station is told to join again.
    HttpResult stale = signal.poll(kRoom, "baby", kCamera, 3);
    EXPECT_EQ(stale.status, 409u);
    EXPECT_EQ(stale.json()["error"], "not_joined");
    EXPECT_EQ(signal.join(kRoom, "baby", kCamera).status, 200u);
    // After joining again, the old `since` of 3 is accepted: the 409 came from the lost
    // membership, not from the number.
    EXPECT_EQ(signal.poll(kRoom, "baby", kCamera, 3).status, 200u);

    // A second server object on the same port works as well once the first has stopped.
    server->stop();
    options.port = port;
    SignalServer again(options);
    EXPECT_EQ(again.start(), port);
    EXPECT_EQ(signal.get().status, 200u);
    // TearDown() stops only `server`, so this second object is stopped here.
    again.stop();
}

TEST_F(ServerTest, StartRefusesWithoutTokenOrOnABusyPort) {
    start();
    // Each refusal changes one setting in a copy of working options, so the other settings cannot
    // be the cause.
    ServerOptions busy = options;
    busy.port = port;
    EXPECT_THROW(SignalServer(busy).start(), std::runtime_error);
    ServerOptions tokenless = options;
    tokenless.token.clear();
    EXPECT_THROW(SignalServer(tokenless).start(), std::runtime_error);
    EXPECT_THROW(server->start(), std::runtime_error);  // already running
}

TEST_F(ServerTest, OneAddressCannotTakeEveryConnection) {
    options.maxConnectionsPerAddress = 2;
    auto& signal = start();
    HttpConnection first(port);
    HttpConnection second(port);
    // A finished connect does not show that the server has accepted the connection yet. An
    // answered request does, so both places are taken before the third client arrives.
    ASSERT_EQ(first.request(http::verb::get, signal.target()).status, 200u);
    ASSERT_EQ(second.request(http::verb::get, signal.target()).status, 200u);
    HttpConnection third(port);
    // The third connect itself succeeds, and the refusal shows as a close. The count of 2 below
    // confirms that the refused connection is not included.
    EXPECT_TRUE(third.closedByServer());
    EXPECT_EQ(server->stats().connections, 2u);
}

TEST_F(ServerTest, ServesHttpsWithCertificateAndKey) {
    TestCertificate certificate;
    options.certFile = certificate.certificateFile();
    options.keyFile = certificate.keyFile();
    auto& signal = start();
    // `signal` speaks plain HTTP, so the TLS requests go through httpsRequest, which trusts just
    // this certificate. The wrong token further down shows that access is still checked under TLS.
    HttpResult health = httpsRequest(port, certificate.certificatePem(), signal.target());
    EXPECT_EQ(health.status, 200u);
    EXPECT_EQ(health.json(), (Json{{"ok", true}}));
    HttpResult refused = httpsRequest(port, certificate.certificatePem(), "/signal.php?token=wrong");
    EXPECT_EQ(refused.status, 403u);
    // Plain HTTP to a TLS port gets no HTTP answer.
    EXPECT_THROW(signal.get(), std::exception);
}

TEST_F(ServerTest, RefusesUnreadableTlsFiles) {
    options.certFile = "/nonexistent/cert.pem";
    options.keyFile = "/nonexistent/key.pem";
    // Construction stands outside the expectation: the unreadable paths must be reported by
    // start(), not by the constructor.
    SignalServer tls(options);
    EXPECT_THROW(tls.start(), std::runtime_error);
}

}  // namespace
}  // namespace orvanta::server::test
