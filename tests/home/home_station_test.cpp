// orvanta-station at home, as people run it: no server and no token. The camera is its own
// meeting point and announces itself; viewers find it by name (or take its address as typed)
// and pair with its PIN; wrong PINs are counted guesses; a camera that restarts keeps its PIN
// and its viewers follow it to wherever it listens now.
#include "home/home_network.h"

#include "support/coro_test.h"
#include "support/station_process.h"

#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <memory>

#include <gtest/gtest.h>

namespace orvanta::test {
namespace {

constexpr int kLinkWaitMs = 120'000;

// Stations at home: no server in the environment, and no configuration file that could name one.
QProcessEnvironment homeEnvironment(const QTemporaryDir& dir) {
    QProcessEnvironment env;
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
    return env;
}

QStringList cameraArgs(const QTemporaryDir& dir, const QString& name,
                       const QStringList& more = {}) {
    return QStringList{
               QStringLiteral("--role"),        QStringLiteral("camera"),
               QStringLiteral("--name"),        name,
               QStringLiteral("--quality"),     QStringLiteral("low"),
               QStringLiteral("--preferences"), dir.filePath(name + QStringLiteral(".json"))} +
           more;
}

QStringList viewerArgs(const QTemporaryDir& dir, const QString& camera, const QString& pin,
                       const QString& prefs) {
    return {QStringLiteral("--role"),        QStringLiteral("viewer"),
            QStringLiteral("--camera"),      camera,
            QStringLiteral("--pin"),         pin,
            QStringLiteral("--preferences"), dir.filePath(prefs)};
}

// The address a camera printed in "home: listening on <host>:<port>"; empty when it did not.
QString listeningAddress(StationProcess& camera) {
    static const QRegularExpression line(QStringLiteral("home: listening on (\\S+)\\n"));
    if (!camera.waitFor(QStringLiteral("home: listening on "))) return {};
    waitUntil([&] { return line.match(camera.output).hasMatch(); });
    return line.match(camera.output).captured(1);
}

quint16 freePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

struct Answer {
    int status = 0;
    QJsonObject body;
};

// One signaling request to a camera at home from the local address `from` (any 127.x address is
// this machine's), as another device on the network would send it.
Answer postFrom(const QString& from, const QString& cameraAddress, const QJsonObject& request) {
    const int colon = cameraAddress.lastIndexOf(QLatin1Char(':'));
    QTcpSocket socket;
    socket.bind(QHostAddress(from));
    socket.connectToHost(cameraAddress.left(colon), cameraAddress.mid(colon + 1).toUShort());
    if (!socket.waitForConnected(10'000)) return {};
    const QByteArray body = QJsonDocument(request).toJson(QJsonDocument::Compact);
    socket.write(
        "POST /signal.php HTTP/1.1\r\nHost: camera\r\nContent-Type: "
        "application/json\r\nConnection: close\r\n"
        "Content-Length: " +
        QByteArray::number(body.size()) + "\r\n\r\n" + body);
    QByteArray reply;
    while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(10'000))
        reply += socket.readAll();
    reply += socket.readAll();
    const int headerEnd = reply.indexOf("\r\n\r\n");
    if (!reply.startsWith("HTTP/1.1 ") || headerEnd < 0) return {};
    return Answer{reply.mid(9, 3).toInt(),
                  QJsonDocument::fromJson(reply.mid(headerEnd + 4)).object()};
}

Answer joinFrom(const QString& from, const QString& cameraAddress, const QString& pin,
                const QString& peer) {
    return postFrom(from, cameraAddress,
                    {{QStringLiteral("action"), QStringLiteral("join")},
                     {QStringLiteral("roomId"), pin},
                     {QStringLiteral("fromRole"), QStringLiteral("parent")},
                     {QStringLiteral("fromPeerId"), peer}});
}

TEST(HomeStationTest, AViewerFindsTheCameraByNameAndPairsWithItsPin) {
    REQUIRE_HOME_NETWORK();
    QTemporaryDir dir;
    const auto env = homeEnvironment(dir);
    StationProcess camera({}, cameraArgs(dir, QStringLiteral("Nursery")), env);
    const QString pin = camera.pin();
    ASSERT_EQ(pin.size(), 6) << camera.output.toStdString();
    const QString address = listeningAddress(camera);
    ASSERT_FALSE(address.isEmpty()) << camera.output.toStdString();
    ASSERT_TRUE(camera.waitFor(QStringLiteral("home: announced as Nursery\n")))
        << camera.output.toStdString();

    StationProcess find({}, {QStringLiteral("--find"), QStringLiteral("2")}, env);
    ASSERT_TRUE(find.finished());
    EXPECT_EQ(find.exitCode(), 0);
    EXPECT_EQ(find.count(QStringLiteral("found: Nursery ") + address), 1)
        << find.output.toStdString();

    StationProcess viewer(
        {}, viewerArgs(dir, QStringLiteral("Nursery"), pin, QStringLiteral("v.json")), env);
    ASSERT_TRUE(viewer.waitFor(QStringLiteral("video: first frame after")))
        << viewer.output.toStdString();
    EXPECT_TRUE(viewer.waitFor(QStringLiteral("home: camera Nursery at ") + address))
        << viewer.output.toStdString();
    EXPECT_TRUE(camera.waitFor(QStringLiteral("viewers: 1"))) << camera.output.toStdString();

    // Alone on the network, the camera needs no name: the viewer takes the one there is.
    StationProcess second(
        {},
        {QStringLiteral("--role"), QStringLiteral("viewer"), QStringLiteral("--pin"), pin,
         QStringLiteral("--preferences"), dir.filePath(QStringLiteral("v2.json"))},
        env);
    ASSERT_TRUE(second.waitFor(QStringLiteral("video: first frame after")))
        << second.output.toStdString();
    EXPECT_TRUE(camera.waitFor(QStringLiteral("viewers: 2"))) << camera.output.toStdString();
}

// The PIN is the only key of a camera at home. A wrong one is refused and counted against the
// address it came from; once that address has used its guesses up, even the right PIN is
// refused to it (the answer must not tell a guesser which PIN was right), while the household's
// viewers on other addresses pair as usual.
TEST(HomeStationTest, WrongPinsAreCountedGuessesAndTheLimitRefusesEvenTheRightOne) {
    REQUIRE_HOME_NETWORK();
    QTemporaryDir dir;
    const auto env = homeEnvironment(dir);
    StationProcess camera({}, cameraArgs(dir, QStringLiteral("Hall")), env);
    const QString pin = camera.pin();
    ASSERT_EQ(pin.size(), 6) << camera.output.toStdString();
    const QString address = listeningAddress(camera);
    ASSERT_FALSE(address.isEmpty());
    const QString wrong =
        pin == QStringLiteral("000000") ? QStringLiteral("000001") : QStringLiteral("000000");

    // A viewer that typed a wrong PIN hears so at once.
    StationProcess mistyped({}, viewerArgs(dir, address, wrong, QStringLiteral("m.json")), env);
    ASSERT_TRUE(mistyped.finished());
    EXPECT_EQ(mistyped.exitCode(), 1);
    EXPECT_TRUE(mistyped.output.contains(QStringLiteral("no_camera")))
        << mistyped.output.toStdString();

    const QString guesser = QStringLiteral("127.0.0.77");
    int refused = 0;
    for (int i = 0; i < 10; ++i) {
        const Answer answer = joinFrom(guesser, address, QStringLiteral("%1").arg(100000 + i),
                                       QStringLiteral("guess%1").arg(i, 5, 10, QLatin1Char('0')));
        refused += answer.status == 404 && answer.body.value(QStringLiteral("error")).toString() ==
                                               QLatin1String("no_camera");
    }
    EXPECT_EQ(refused, 10) << "every wrong PIN is refused as such until the limit";
    const Answer limited =
        joinFrom(guesser, address, QStringLiteral("100010"), QStringLiteral("guess00010"));
    EXPECT_EQ(limited.status, 429);
    const Answer right = joinFrom(guesser, address, pin, QStringLiteral("guess00011"));
    EXPECT_EQ(right.status, 429)
        << "the right PIN must look like a wrong one to a guesser at its limit";

    StationProcess viewer({}, viewerArgs(dir, address, pin, QStringLiteral("v.json")), env);
    ASSERT_TRUE(viewer.waitFor(QStringLiteral("video: first frame after")))
        << viewer.output.toStdString();
}

// A camera at home that crashes and comes back (here on another port) keeps its PIN, and its
// viewer finds it again by name and reconnects by itself.
TEST(HomeStationTest, ARestartedCameraKeepsItsPinAndItsViewerFollowsIt) {
    REQUIRE_HOME_NETWORK();
    QTemporaryDir dir;
    const auto env = homeEnvironment(dir);
    auto camera =
        std::make_unique<StationProcess>(QString(), cameraArgs(dir, QStringLiteral("Attic")), env);
    const QString pin = camera->pin();
    ASSERT_EQ(pin.size(), 6) << camera->output.toStdString();
    ASSERT_FALSE(listeningAddress(*camera).isEmpty());
    StationProcess viewer(
        {}, viewerArgs(dir, QStringLiteral("Attic"), pin, QStringLiteral("v.json")), env);
    ASSERT_TRUE(viewer.waitFor(QStringLiteral("video: first frame after")))
        << viewer.output.toStdString();

    // Killed: no hang-up reaches anyone.
    camera->signal(SIGKILL);
    ASSERT_TRUE(camera->finished());
    const qint64 restartedAt = testClockMs();
    const quint16 port = freePort();
    camera = std::make_unique<StationProcess>(
        QString(),
        cameraArgs(dir, QStringLiteral("Attic"),
                   {QStringLiteral("--home-listen"), QStringLiteral("0.0.0.0:%1").arg(port)}),
        env);
    EXPECT_EQ(camera->pin(), pin) << camera->output.toStdString();
    const QString moved = listeningAddress(*camera);
    EXPECT_TRUE(moved.endsWith(QStringLiteral(":%1").arg(port))) << camera->output.toStdString();
    EXPECT_TRUE(viewer.waitForLine(QStringLiteral("home: camera Attic at ") + moved, restartedAt,
                                   kLinkWaitMs))
        << viewer.output.toStdString();
    EXPECT_TRUE(viewer.waitForLine(QStringLiteral("status: connected"), restartedAt, kLinkWaitMs))
        << viewer.output.toStdString();
    EXPECT_TRUE(camera->waitFor(QStringLiteral("viewers: 1"), kLinkWaitMs))
        << camera->output.toStdString();

    // --new-pin gives the camera another PIN, kept from then on.
    camera.reset();
    StationProcess renewed(
        {}, cameraArgs(dir, QStringLiteral("Attic"), {QStringLiteral("--new-pin")}), env);
    const QString newPin = renewed.pin();
    ASSERT_EQ(newPin.size(), 6) << renewed.output.toStdString();
    EXPECT_NE(newPin, pin);
}

// A machine without Avahi (or without a system bus): the camera still works, says once that it
// cannot be found by name, and shows the address to type; a viewer given that address pairs.
TEST(HomeStationTest, WithoutAvahiTheCameraSaysSoOnceAndIsReachedByItsAddress) {
    QTemporaryDir dir;
    auto env = homeEnvironment(dir);
    env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"),
               QStringLiteral("unix:path=") + dir.filePath(QStringLiteral("no-bus")));
    auto camera =
        std::make_unique<StationProcess>(QString(), cameraArgs(dir, QStringLiteral("Porch")), env);
    const QString pin = camera->pin();
    ASSERT_EQ(pin.size(), 6) << camera->output.toStdString();
    const QString address = listeningAddress(*camera);
    ASSERT_FALSE(address.isEmpty()) << camera->output.toStdString();
    ASSERT_TRUE(camera->waitFor(QStringLiteral("home: not announced: ")))
        << camera->output.toStdString();
    EXPECT_TRUE(camera->output.contains(QStringLiteral("viewers can type ") + address))
        << camera->output.toStdString();

    StationProcess viewer({}, viewerArgs(dir, address, pin, QStringLiteral("v.json")), env);
    ASSERT_TRUE(viewer.waitFor(QStringLiteral("video: first frame after")))
        << viewer.output.toStdString();
    EXPECT_TRUE(camera->waitFor(QStringLiteral("viewers: 1"))) << camera->output.toStdString();
    int notices = 0;
    for (const auto& line : camera->lines)
        notices += line.text.startsWith(QStringLiteral("home: not announced")) ? 1 : 0;
    EXPECT_EQ(notices, 1) << camera->output.toStdString();

    // Stopped and started again, the camera comes back at the same address with the same PIN
    // (both kept), and the viewer that typed it reconnects by itself.
    camera->signal(SIGTERM);
    ASSERT_TRUE(camera->finished());
    ASSERT_TRUE(viewer.waitFor(QStringLiteral("status: waitingPeer\n")))
        << viewer.output.toStdString();
    const qint64 restartedAt = testClockMs();
    camera =
        std::make_unique<StationProcess>(QString(), cameraArgs(dir, QStringLiteral("Porch")), env);
    EXPECT_EQ(camera->pin(), pin) << camera->output.toStdString();
    EXPECT_EQ(listeningAddress(*camera), address) << camera->output.toStdString();
    EXPECT_TRUE(viewer.waitForLine(QStringLiteral("status: connected"), restartedAt, kLinkWaitMs))
        << viewer.output.toStdString();

    // Looking for cameras by name says why it cannot.
    StationProcess named(
        {}, viewerArgs(dir, QStringLiteral("Porch"), pin, QStringLiteral("n.json")), env);
    ASSERT_TRUE(named.finished());
    EXPECT_EQ(named.exitCode(), 1);
    EXPECT_TRUE(named.output.contains(QStringLiteral("cannot look for cameras: no system D-Bus")))
        << named.output.toStdString();
}

}  // namespace
}  // namespace orvanta::test
