// Stations talking through the real signaling server, in-process on a private loopback port,
// on the real clock.


#include "services/signaling/signaling_service.h"

#include "app/signaling/signaling_test_support.h"
#include "core/clock.h"
#include "signal_server.h"
#include "support/coro_test.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

namespace orvanta {
namespace {

using namespace std::chrono_literals;
using test::LogCapture;
using test::runTask;
using test::waitUntil;

const std::string kToken = "s1gnal7est0ken4";
const QString kPin = QStringLiteral("482915");
// An upper limit only: a wait ends as soon as its condition holds.
constexpr int kWaitMs = 15000;

// One station: its own signaling client and everything it received.
struct Station {
    // The listener is added before anyone can connect, so no message is missed. It captures this,
    // so a Station must not move, which is why rooms hold them by unique_ptr.
    explicit Station(const QString& url) : service(RealClock::instance(), [url] { return url; }) {
        service.addListener([this](const SignalingMessage& m) { inbox.push_back(m); });
    }

    QString id() const { return service.peerId(); }
    std::vector<SignalingMessage> ofType(PeerSignalType type) const {
        std::vector<SignalingMessage> out;
        for (const auto& m : inbox) {
            if (m.type == type) out.push_back(m);
        }
        return out;
    }
    // Counts everything since the inbox was last cleared and accepts more than asked for. Tests
    // that need an exact number check the size afterwards.
    bool waitForCount(PeerSignalType type, std::size_t count) const {
        return waitUntil([&] { return ofType(type).size() >= count; }, kWaitMs);
    }

    SignalingService service;
    std::vector<SignalingMessage> inbox;
};

// The peer a `ready` names: the role-specific key, else the sender.
QString readyPeer(const SignalingMessage& ready, const char* key) {
    return ready.payloadString(key).value_or(ready.fromPeerId.value_or(QString()));
}

// An empty recipient addresses the whole room. The room and sender fields are left unset here,
// although received messages carry them.
SignalingMessage message(PeerSignalType type, std::optional<QString> to, Json payload) {
    SignalingMessage m;
    m.type = type;
    m.toPeerId = std::move(to);
    m.payload = std::move(payload);
    return m;
}

// Nothing is started automatically. A test calls startServer() before it creates a station,
// because the port in the station's URL is known only then.
class SignalingIntegrationTest : public ::testing::Test {
protected:
    static server::ServerOptions options() {
        server::ServerOptions o;
        o.token = kToken;
        o.pollHold = 1s;  // short holds, so every test also crosses empty polls
        return o;
    }

    void startServer(server::ServerOptions o = options()) {
        // The port is 0 on the first start, so a free one is chosen and remembered. A later start
        // asks for that same port, which keeps the URLs held by existing stations valid.
        o.port = port;
        server = std::make_unique<server::SignalServer>(o);
        port = server->start();
    }

    QString url(const std::string& token = kToken) const {
        return QStringLiteral("http://127.0.0.1:%1/signal.php?token=%2").arg(port).arg(QString::fromStdString(token));
    }

    // Returns only after both connecting and joining have finished, so the order of these calls in
    // a test is the order in which the stations entered the room.
    std::unique_ptr<Station> joined(DeviceRole role, const QString& pin = kPin) {
        auto station = std::make_unique<Station>(url());
        runTask(station->service.connect());
        runTask(station->service.joinRoom(role, pin));
        return station;
    }

    // A camera with `viewers` viewers, each pairing announced to the camera; inboxes emptied.
    std::vector<std::unique_ptr<Station>> pairedRoom(int viewers) {
        std::vector<std::unique_ptr<Station>> room;
        room.push_back(joined(DeviceRole::baby));
        for (int i = 0; i < viewers; ++i) {
            room.push_back(joined(DeviceRole::parent));
            // Both sides are awaited before the next viewer joins, so no late announcement can
            // land in an inbox after it is cleared. The camera's count grows with each viewer: 1
            // for the first, 2 for the second. EXPECT is used because ASSERT cannot return from a
            // function that returns a value.
            EXPECT_TRUE(room.front()->waitForCount(PeerSignalType::ready, i + 1));
            EXPECT_TRUE(room.back()->waitForCount(PeerSignalType::ready, 1));
        }
        for (auto& station : room) station->inbox.clear();
        return room;
    }

    // Declared before the server, so capturing starts before the server exists and ends after it
    // is destroyed.
    LogCapture logs;
    quint16 port = 0;
    std::unique_ptr<server::SignalServer> server;
};

TEST_F(SignalingIntegrationTest, JoiningViewersAreAnnouncedToTheCameraAndTheCameraToThem) {
    startServer();
    auto camera = joined(DeviceRole::baby);
    auto viewer = joined(DeviceRole::parent);

    ASSERT_TRUE(camera->waitForCount(PeerSignalType::ready, 1));
    ASSERT_TRUE(viewer->waitForCount(PeerSignalType::ready, 1));
    EXPECT_EQ(readyPeer(camera->ofType(PeerSignalType::ready)[0], "parentPeerId"), viewer->id());
    EXPECT_EQ(readyPeer(viewer->ofType(PeerSignalType::ready)[0], "babyPeerId"), camera->id());

    // A viewer that joins again is announced again; a second viewer is announced on its own.
    runTask(viewer->service.joinRoom(DeviceRole::parent, kPin));
    // The counts are running totals: one for the first join, two after the repeated join, three
    // once the second viewer is in.
    ASSERT_TRUE(camera->waitForCount(PeerSignalType::ready, 2));
    auto second = joined(DeviceRole::parent);
    ASSERT_TRUE(camera->waitForCount(PeerSignalType::ready, 3));
    ASSERT_TRUE(second->waitForCount(PeerSignalType::ready, 1));

    std::vector<QString> announced;
    for (const auto& ready : camera->ofType(PeerSignalType::ready)) announced.push_back(readyPeer(ready, "parentPeerId"));
    // Also fixes the order, so the repeated join has to show up before the second viewer.
    EXPECT_EQ(announced, (std::vector<QString>{viewer->id(), viewer->id(), second->id()}));
    EXPECT_EQ(readyPeer(second->ofType(PeerSignalType::ready)[0], "babyPeerId"), camera->id());
    // Viewers are not announced to each other.
    EXPECT_EQ(viewer->ofType(PeerSignalType::ready).size(), 2u);  // its first join and its re-join
    for (const auto& m : viewer->ofType(PeerSignalType::ready)) EXPECT_EQ(readyPeer(m, "babyPeerId"), camera->id());
}

TEST_F(SignalingIntegrationTest, MessagesReachOnlyTheirAddresseesInTheOrderSent) {
    startServer();
    auto room = pairedRoom(2);
    Station& camera = *room[0];
    Station& first = *room[1];
    Station& second = *room[2];

    constexpr int kCandidates = 25;
    constexpr int kStates = 10;
    // The offer and the candidates go to the first viewer alone, while the recording states that
    // follow go to the room. The first viewer should thus receive 1 + 25 + 10 = 36 messages and
    // the second 10.
    runTask(camera.service.send(message(PeerSignalType::offer, first.id(), Json{{"sdp", "v=0"}, {"type", "offer"}})));
    for (int i = 0; i < kCandidates; ++i) {
        runTask(camera.service.send(message(PeerSignalType::ice, first.id(),
                                            Json{{"candidate", "candidate:" + std::to_string(i)},
                                                 {"sdpMid", "0"},
                                                 {"sdpMLineIndex", 0}})));
    }
    for (int i = 0; i < kStates; ++i) {
        runTask(camera.service.send(message(PeerSignalType::recording, std::nullopt,
                                            Json{{"active", true}, {"segment", i}})));
    }
    // Each viewer answers the camera; the camera's queue then shows whether its own room
    // messages came back to it.
    runTask(first.service.send(message(PeerSignalType::answer, camera.id(), Json{{"sdp", "v=0"}, {"type", "answer"}})));
    runTask(second.service.send(message(PeerSignalType::videoQuality, camera.id(), Json{{"quality", "low"}})));

    // The recording states were sent last, so with order kept their arrival means the earlier
    // messages are in too.
    ASSERT_TRUE(first.waitForCount(PeerSignalType::recording, kStates));
    ASSERT_TRUE(second.waitForCount(PeerSignalType::recording, kStates));
    ASSERT_TRUE(waitUntil([&] { return camera.inbox.size() >= 2; }, kWaitMs));

    ASSERT_EQ(first.inbox.size(), 1u + kCandidates + kStates);
    EXPECT_EQ(first.inbox[0].type, PeerSignalType::offer);
    for (int i = 0; i < kCandidates; ++i) {
        const auto& m = first.inbox[1 + i];
        ASSERT_EQ(m.type, PeerSignalType::ice);
        EXPECT_EQ(m.payloadString("candidate"), QStringLiteral("candidate:%1").arg(i));
        EXPECT_EQ(m.toPeerId, first.id());
    }
    for (int i = 0; i < kStates; ++i) {
        // For the first viewer, segment 0 sits at index 26 and segment 9 at index 35. The second
        // viewer's inbox starts directly with segment 0.
        EXPECT_EQ(first.inbox[1 + kCandidates + i].payloadValue("segment"), i);
        EXPECT_EQ(second.inbox[i].payloadValue("segment"), i);
    }
    // Nothing addressed to the first viewer reached the second, which got only the room's messages.
    EXPECT_EQ(second.inbox.size(), std::size_t{kStates});
    for (const auto* station : {&first, &second}) {
        for (const auto& m : station->inbox) {
            EXPECT_EQ(m.fromPeerId, camera.id());
            EXPECT_EQ(m.fromRole, QStringLiteral("baby"));
            EXPECT_EQ(m.roomId, kPin);
        }
    }
    // Exactly two messages, one from each viewer, so none of the camera's ten room messages came
    // back to it.
    ASSERT_EQ(camera.inbox.size(), 2u);
    std::vector<QString> senders{camera.inbox[0].fromPeerId.value_or(""), camera.inbox[1].fromPeerId.value_or("")};
    // Both lists are sorted because only the set of senders matters here, not which viewer was
    // heard first.
    std::sort(senders.begin(), senders.end());
    std::vector<QString> expected{first.id(), second.id()};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(senders, expected);
}

TEST_F(SignalingIntegrationTest, AStationThatLeavesIsHungUpOnForTheOthers) {
    startServer();
    auto room = pairedRoom(2);
    Station& camera = *room[0];
    Station& first = *room[1];
    Station& second = *room[2];

    runTask(first.service.disconnect());
    ASSERT_TRUE(camera.waitForCount(PeerSignalType::hangup, 1));
    ASSERT_TRUE(second.waitForCount(PeerSignalType::hangup, 1));
    EXPECT_EQ(camera.ofType(PeerSignalType::hangup)[0].fromPeerId, first.id());
    EXPECT_EQ(second.ofType(PeerSignalType::hangup)[0].fromPeerId, first.id());
    // Disconnecting ends the membership, so a later send must fail with an AppError instead of
    // being dropped silently.
    EXPECT_THROW(runTask(first.service.send(message(PeerSignalType::ice, camera.id(), Json::object()))), AppError);

    // A hang-up sent as a message leaves the room the same way.
    runTask(camera.service.send(message(PeerSignalType::hangup, std::nullopt, Json::object())));
    // The first hang-up in this inbox is the one of the viewer that left earlier, so the camera's
    // is the second, at index 1.
    ASSERT_TRUE(second.waitForCount(PeerSignalType::hangup, 2));
    EXPECT_EQ(second.ofType(PeerSignalType::hangup)[1].fromPeerId, camera.id());
    // This viewer's inbox was emptied by pairedRoom() and it had left before the camera hung up,
    // so nothing may have been added.
    EXPECT_TRUE(first.inbox.empty());
}

TEST_F(SignalingIntegrationTest, ACameraThatStopsPollingIsHungUpOnAfterThePeerTimeout) {
    auto o = options();
    // Three times the one-second poll hold, so the viewer, which keeps polling, stays in the room
    // while the silent camera times out.
    o.peerTimeout = 3s;
    startServer(o);
    auto room = pairedRoom(1);
    Station& viewer = *room[1];
    // Copied now because the station is destroyed on the next step and its id is needed for the
    // final comparison.
    const QString cameraId = room[0]->id();

    room[0].reset();  // gone without a word, like a crashed phone
    ASSERT_TRUE(viewer.waitForCount(PeerSignalType::hangup, 1));
    EXPECT_EQ(viewer.ofType(PeerSignalType::hangup)[0].fromPeerId, cameraId);
}

TEST_F(SignalingIntegrationTest, ThePollLoopsSurviveAServerRestart) {
    startServer();
    auto room = pairedRoom(1);
    Station& camera = *room[0];
    Station& viewer = *room[1];

    // The old server has to be stopped before the new one starts, since both use the same port.
    server->stop();
    server.reset();
    // Both stations log into the same capture, so the four errors are a total for the two poll
    // loops. Waiting for them makes sure the outage was noticed before the server returns.
    ASSERT_TRUE(waitUntil([&] { return logs.linesStartingWith(QStringLiteral("Poll error: ")).size() >= 4; }, kWaitMs));
    startServer();  // the same port, with no memory of the room

    // Both loops find they are unknown to the new server and join again by themselves.
    ASSERT_TRUE(waitUntil([&] { return logs.linesStartingWith(QStringLiteral("Signaling rejoined the room")).size() >= 2; },
                          kWaitMs));
    EXPECT_TRUE(camera.service.isPolling());
    EXPECT_TRUE(viewer.service.isPolling());
    ASSERT_TRUE(camera.waitForCount(PeerSignalType::ready, 1));  // the viewer re-announced

    runTask(viewer.service.send(message(PeerSignalType::offer, camera.id(), Json{{"sdp", "v=1"}, {"type", "offer"}})));
    runTask(camera.service.send(message(PeerSignalType::answer, viewer.id(), Json{{"sdp", "v=1"}, {"type", "answer"}})));
    runTask(camera.service.send(message(PeerSignalType::torch, std::nullopt, Json{{"active", true}})));
    ASSERT_TRUE(camera.waitForCount(PeerSignalType::offer, 1));
    // The torch state was sent after the answer, so once it is here the answer must be too, and
    // the answers can be read below without another wait.
    ASSERT_TRUE(viewer.waitForCount(PeerSignalType::torch, 1));
    const auto answers = viewer.ofType(PeerSignalType::answer);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].fromPeerId, camera.id());
    EXPECT_EQ(camera.ofType(PeerSignalType::offer)[0].fromPeerId, viewer.id());
}

TEST_F(SignalingIntegrationTest, AWrongTokenIsRefusedAndNeverShown) {
    startServer();
    const std::string wrong = "wr0ngt0kenabcde";
    Station station(url(wrong));
    try {
        runTask(station.service.connect());
        FAIL() << "connected with a wrong token";
    } catch (const AppError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Signaling HTTP 403"));
    }
    // The client tries three times before it gives up, with one log line per attempt.
    EXPECT_EQ(logs.linesStartingWith(QStringLiteral("Signaling connect attempt ")).size(), 3);
    // The wrong token is part of the station's URL, so logging that URL unmasked would fail here.
    // The server's own token must not appear either.
    for (const auto& line : logs.lines()) {
        EXPECT_FALSE(line.contains(QString::fromStdString(wrong))) << line.toStdString();
        EXPECT_FALSE(line.contains(QString::fromStdString(kToken))) << line.toStdString();
    }
}

TEST_F(SignalingIntegrationTest, AStationCannotReachIntoAnotherRoom) {
    startServer();
    auto camera = joined(DeviceRole::baby, QStringLiteral("111111"));
    auto stranger = joined(DeviceRole::parent, QStringLiteral("222222"));

    // Naming the other room, or the other room's camera from its own room, is refused.
    SignalingMessage intoOtherRoom = message(PeerSignalType::offer, camera->id(), Json{{"sdp", "x"}});
    // This attempt names the other room openly. The second leaves the room unset, so only the
    // recipient's id points across.
    intoOtherRoom.roomId = QStringLiteral("111111");
    const SignalingMessage acrossRooms = message(PeerSignalType::offer, camera->id(), Json{{"sdp", "x"}});
    for (const auto& attempt : {intoOtherRoom, acrossRooms}) {
        try {
            runTask(stranger->service.send(attempt));
            // Records the failure without leaving the test, so the second attempt is still made if
            // the first gets through.
            ADD_FAILURE() << "the server relayed into another room";
        } catch (const AppError& e) {
            // Only the leading 4 is compared, so the two attempts may be refused with different
            // codes.
            EXPECT_TRUE(e.message().startsWith(QStringLiteral("Signaling 4"))) << e.message().toStdString();
        }
    }

    // A station of the room is heard; by then anything from the stranger would have come first.
    auto viewer = joined(DeviceRole::parent, QStringLiteral("111111"));
    ASSERT_TRUE(camera->waitForCount(PeerSignalType::ready, 1));
    // The viewer's announcement must be the only message, which shows that neither refused offer
    // was delivered.
    EXPECT_EQ(camera->inbox.size(), 1u);
    EXPECT_EQ(readyPeer(camera->inbox[0], "parentPeerId"), viewer->id());
    EXPECT_TRUE(stranger->inbox.empty());
}

}  // namespace
}  // namespace orvanta

