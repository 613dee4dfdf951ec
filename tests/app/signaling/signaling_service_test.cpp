// The signaling client against a scripted loopback endpoint, with all of its timing on a manual
// clock: attempts, time-outs and retries are checked to the millisecond of virtual time.

#include "services/signaling/signaling_service.h"

#include "app/l10n/qstring_print.h"
#include "app/signaling/fake_http_server.h"
#include "app/signaling/signaling_test_support.h"
#include "core/clock.h"
#include "core/logging.h"
#include "support/coro_test.h"

#include <QCoreApplication>
#include <QRegularExpression>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <deque>
#include <set>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace orvanta {
namespace {

using test::FakeHttpServer;
using test::LogCapture;
using test::runTask;
using test::track;
using test::waitUntil;
using PlainJson = nlohmann::json;  // key order does not matter to the server

// The token is part of the endpoint URL, so it can turn up in error text;
// FailuresCarryTheDecodedBodyWithoutTheToken checks that the service masks it before an error
// reaches the caller.
const QString kToken = QStringLiteral("k3y9tokenx4m2qz");
const QString kRoom = QStringLiteral("123456");

// Sets nothing but the type. The room, role and peer id stay unset, so a test that sends such a
// message also checks that the service fills them in from the current session.
SignalingMessage messageOf(PeerSignalType type) {
    SignalingMessage m;
    m.type = type;
    return m;
}

// A client in front of a scripted endpoint. By default the endpoint answers health checks with
// ok, joins, sends and hang-ups with {}, and polls from `pollAnswers`; a poll that finds the queue
// empty is held until answerPoll().
class SignalingServiceTest : public ::testing::Test {
public:
    // Both lambdas read the fixture's members at call time, so a test may change `endpoint` or the
    // answer queues at any moment. `received` is filled by the first registered listener and
    // therefore records a message before any listener a test adds can throw or remove another.
    SignalingServiceTest() {
        server.setHandler([this](int i) { handle(i); });
        service = std::make_unique<SignalingService>(clock, [this] { return endpoint; });
        service->addListener([this](const SignalingMessage& m) { received.push_back(m); });
    }

    void handle(int i) {
        const auto& r = server.request(i);
        // A request held this way is not noted in heldRequests, so it cannot be answered later.
        // That suits tests that let a deadline expire.
        if (holdAll) return;
        const QString action = r.action();  // "" for the health check
        // Holding comes before the scripted answers, so a held request uses none of them up: the
        // queue for its action is intact once the hold is lifted.
        if (holdActions.count(action)) {
            heldRequests.push_back(i);
            return;
        }
        // Answers for an action are used one per request in the order they were pushed. When the
        // queue has run dry the request falls through to the default below, so scripting one
        // failure for "poll" fails a single poll and the next one is held or answered as usual.
        if (auto it = scripted.find(action); it != scripted.end() && !it->second.empty()) {
            // The pair is copied, not bound by reference, because pop_front() destroys the element
            // before the reply is sent.
            const auto [status, body] = it->second.front();
            it->second.pop_front();
            server.reply(i, status, body);
        } else if (r.method == "GET") {
            server.reply(i, 200, R"({"ok":true})");
        } else if (action == QLatin1String("poll")) {
            // Holding a poll is what stops the loop: the service polls again as soon as it has an
            // answer, so an automatic reply here would keep it running and the request counts
            // would not settle.
            if (pollAnswers.empty()) {
                heldPolls.push_back(i);
            } else {
                server.reply(i, 200, pollAnswers.front());
                pollAnswers.pop_front();
            }
        } else if (!holdPosts) {
            // With holdPosts set, joins, sends and hang-ups get no answer. Polls and health checks
            // are handled further up and are not affected, and a scripted answer still wins over
            // the flag.
            server.reply(i, 200, "{}");
        }
    }

    // Answers the oldest held poll. If none is held, the answer is queued for the next poll to
    // arrive, so a test need not know whether the service has polled yet.
    void answerPoll(const QByteArray& body) {
        if (heldPolls.empty()) {
            pollAnswers.push_back(body);
            return;
        }
        const int i = heldPolls.front();
        heldPolls.pop_front();
        server.reply(i, 200, body);
    }

    // Returns indexes into the server's whole request list, not counts: after a health check and a
    // join the first poll has index 2, and that index is what body() and server.request() expect.
    std::vector<int> polls() const { return server.requestsWithAction(QStringLiteral("poll")); }
    // Throws if the body is not JSON, so it is meant for the POST requests and not for the health
    // check.
    PlainJson body(int i) const { return PlainJson::parse(server.request(i).body.toStdString()); }

    // Connects, joins `kRoom` as a viewer and waits for the first (held) poll.
    void joinRoom(DeviceRole role = DeviceRole::parent) {
        // Answers queued in pollAnswers beforehand are consumed before a poll is held. With six of
        // them queued, the wait ends at the seventh poll, when the service has already processed
        // all six. A failed assertion here leaves just this helper, and the calling test goes on.
        runTask(service->connect());
        runTask(service->joinRoom(role, kRoom));
        ASSERT_TRUE(waitUntil([&] { return !heldPolls.empty(); }));
    }

    // Waits until the only timer left is the request deadline: the request is on the wire and its
    // connection set-up guard is over, so advancing the clock hits the deadline and nothing else.
    void waitForRequestOnTheWire() {
        // The count is taken over the whole client, so this works only while no second request is
        // pending: a held poll would add a deadline of its own and the count would not come down
        // to one.
        ASSERT_TRUE(waitUntil([&] { return clock.pendingTimers() == 1; }));
    }

    // The order of the members matters. The server and the service use the clock, and `endpoint`
    // is built from the server's address. `service` is declared last so that it is destroyed
    // first, while the clock, the endpoint and the vector its callbacks touch still exist.
    ManualClock clock{0};
    // Requests are stamped with the manual clock, so receivedAtMs is virtual time and can be
    // compared exactly, however long the real socket traffic takes.
    FakeHttpServer server{[this] { return clock.nowMs(); }};
    QString endpoint = server.url(kToken);
    LogCapture logs;
    bool holdAll = false;
    bool holdPosts = false;
    std::set<QString> holdActions;  // requests with these actions wait in heldRequests
    std::vector<int> heldRequests;
    // Keyed by action, with the empty string standing for the health check. A new answer goes to
    // the back, so the answer for the first join has to be pushed before the one for a re-join.
    std::map<QString, std::deque<std::pair<int, QByteArray>>> scripted;
    std::deque<QByteArray> pollAnswers;
    // Request indexes of unanswered polls, oldest first. A test that replies to one of them
    // directly must also remove it here, or a later answerPoll() would reply to it a second time.
    std::deque<int> heldPolls;
    std::vector<SignalingMessage> received;
    std::unique_ptr<SignalingService> service;
};

TEST(SignalingPeerIdTest, TenLowerCaseBase36DigitsFromTheWholeAlphabet) {
    const QRegularExpression format(QStringLiteral("^[0-9a-z]{10}$"));
    std::set<QChar> seen;
    std::set<QString> ids;
    // 300 ids of 10 characters make 3000 draws. If the draws are uniform, a given character is
    // missing with probability (35/36)^3000, about 10^-37, and two equal ids among 300 are just as
    // little to be expected, so the test does not fail by chance.
    for (int i = 0; i < 300; ++i) {
        const QString id = SignalingService::generatePeerId();
        ASSERT_TRUE(format.match(id).hasMatch()) << id.toStdString();
        ids.insert(id);
        for (QChar c : id) seen.insert(c);
    }
    EXPECT_EQ(ids.size(), 300u);
    EXPECT_EQ(seen.size(), 36u);  // every digit and letter shows up in 3000 draws
}

TEST_F(SignalingServiceTest, HealthCheckIsAGetWithTheProtocolHeaders) {
    runTask(service->connect());
    EXPECT_TRUE(service->isConnected());
    ASSERT_EQ(server.requestCount(), 1);
    const auto& r = server.request(0);
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.target, "/signal.php?token=" + kToken.toUtf8());
    EXPECT_EQ(r.headers.value("accept"), "application/json");
    EXPECT_EQ(r.headers.value("cache-control"), "no-cache");
    EXPECT_EQ(r.headers.value("user-agent"), "Orvanta/0.1");
    // A connect that succeeds at the first attempt writes no log line. Other tests rely on this
    // when they compare the complete log.
    EXPECT_TRUE(logs.lines().isEmpty());
}

// `error` is used twice: as the final error of connect() and as the tail of the three attempt log
// lines.
struct HealthCase {
    int status;
    QByteArray body;
    QString error;
};

class SignalingHealthFailureTest : public SignalingServiceTest,
                                   public ::testing::WithParamInterface<HealthCase> {};

TEST_P(SignalingHealthFailureTest, ThreeAttemptsOnFreshClientsThenTheLastError) {
    const auto& param = GetParam();
    // Replaces the fixture's handler, so the three attempts get the same answer and the scripted
    // queues play no part.
    server.setHandler([&](int i) { server.reply(i, param.status, param.body); });

    auto outcome = track(service->connect());
    // The log line marks the end of an attempt. Advancing the clock before it appears could run
    // the time while the answer is still on its way, and the pause would then start at a later
    // virtual time than the totals below assume.
    ASSERT_TRUE(waitUntil([&] { return logs.lines().size() == 1; }));
    EXPECT_EQ(clock.nextDueIn(), 500);
    clock.advance(500);
    ASSERT_TRUE(waitUntil([&] { return logs.lines().size() == 2; }));
    EXPECT_EQ(clock.nextDueIn(), 1000);
    clock.advance(1000);
    // No pause follows the third failure, so the outcome must arrive without the clock being moved
    // again.
    ASSERT_TRUE(waitUntil([&] { return outcome->done; }));

    EXPECT_TRUE(outcome->failed);
    EXPECT_EQ(outcome->error, param.error);
    EXPECT_FALSE(service->isConnected());
    EXPECT_EQ(clock.nowMs(), 1500);  // the 0.5 s and 1 s pauses, nothing else
    EXPECT_EQ(server.requestCount(), 3);
    EXPECT_EQ(server.connectionsAccepted(), 3);  // each attempt on a new client
    EXPECT_EQ(logs.lines(), QStringList({
                                QStringLiteral("Signaling connect attempt 1 failed: ") + param.error,
                                QStringLiteral("Signaling connect attempt 2 failed: ") + param.error,
                                QStringLiteral("Signaling connect attempt 3 failed: ") + param.error,
                            }));
}

// The cases mark out what counts as healthy: status exactly 200, so that 204 fails as well, and a
// JSON object whose "ok" is the boolean true. The string "true", an array around a good object and
// plain HTML are refused. The status is judged first: the 500 fails although its body says ok.
INSTANTIATE_TEST_SUITE_P(
    Answers, SignalingHealthFailureTest,
    ::testing::Values(HealthCase{500, R"({"ok":true})", QStringLiteral("Signaling HTTP 500")},
                      HealthCase{204, "", QStringLiteral("Signaling HTTP 204")},
                      HealthCase{200, R"({"ok":false})", QStringLiteral(R"(Signaling not OK: {"ok":false})")},
                      HealthCase{200, R"({"ok":"true"})", QStringLiteral(R"(Signaling not OK: {"ok":"true"})")},
                      HealthCase{200, R"([{"ok":true}])", QStringLiteral(R"(Signaling not OK: [{"ok":true}])")},
                      HealthCase{200, "<html>up</html>", QStringLiteral("Signaling not OK: <html>up</html>")}));

TEST_F(SignalingServiceTest, ASecondAttemptThatSucceedsConnects) {
    scripted.clear();
    int gets = 0;
    // The counter makes the first health check fail and lets later ones succeed, so connect() has
    // to go through one back-off pause before it can report success.
    server.setHandler([&](int i) {
        if (gets++ == 0) server.reply(i, 503, "busy");
        else server.reply(i, 200, R"({"ok":true})");
    });
    auto outcome = track(service->connect());
    ASSERT_TRUE(waitUntil([&] { return logs.lines().size() == 1; }));
    clock.advance(500);
    ASSERT_TRUE(waitUntil([&] { return outcome->done; }));
    EXPECT_FALSE(outcome->failed) << outcome->error.toStdString();
    EXPECT_TRUE(service->isConnected());
    EXPECT_EQ(logs.lines(), QStringList{QStringLiteral("Signaling connect attempt 1 failed: Signaling HTTP 503")});
}

TEST_F(SignalingServiceTest, UnansweredAttemptsTimeOutAfter12And18And24Seconds) {
    holdAll = true;
    auto outcome = track(service->connect());

    // Attempt 1 runs from 0 to 12000, attempt 2 from 12500 to 30500 and attempt 3 from 31500 to
    // 55500, with the pauses in the gaps. Both the total and the arrival times checked at the end
    // follow from this.
    const qint64 attemptTimeouts[] = {12000, 18000, 24000};
    const qint64 pauses[] = {500, 1000};
    for (int attempt = 0; attempt < 3; ++attempt) {
        ASSERT_TRUE(server.waitForRequests(attempt + 1));
        // The connection guard expires after 8 s, sooner than any of these deadlines. Jumping
        // ahead 11999 ms while it was still armed would end the attempt with the connection error
        // instead of the request time-out.
        waitForRequestOnTheWire();
        // Stopping one millisecond short and then advancing by one pins the deadline from both
        // sides: a time-out that came early would show up in the log count here.
        clock.advance(attemptTimeouts[attempt] - 1);
        ASSERT_EQ(logs.lines().size(), attempt);
        ASSERT_FALSE(outcome->done);
        clock.advance(1);
        ASSERT_TRUE(waitUntil([&] { return logs.lines().size() == attempt + 1; }));
        // Only the first two attempts are followed by a pause. The request count, taken one
        // millisecond before the pause ends, shows that the next attempt has not started early.
        if (attempt < 2) {
            clock.advance(pauses[attempt] - 1);
            EXPECT_EQ(server.requestCount(), attempt + 1);
            clock.advance(1);
        }
    }
    ASSERT_TRUE(waitUntil([&] { return outcome->done; }));
    EXPECT_EQ(clock.nowMs(), 12000 + 500 + 18000 + 1000 + 24000);
    EXPECT_EQ(outcome->error, QStringLiteral("Signaling request timed out after 24 s"));
    EXPECT_EQ(logs.lines().value(0),
              QStringLiteral("Signaling connect attempt 1 failed: Signaling request timed out after 12 s"));
    EXPECT_EQ(logs.lines().value(1),
              QStringLiteral("Signaling connect attempt 2 failed: Signaling request timed out after 18 s"));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(server.request(i).receivedAtMs, std::vector<qint64>({0, 12500, 31500})[i]);
}

// A listening socket whose accept queue is full: the kernel drops further connection requests,
// so a client's connection set-up hangs as it does towards an unreachable host.
class FullListener {
public:
    // Leaves the port at 0 if any set-up step fails, since a constructor cannot use the fatal
    // gtest assertions. The test has to check port() before it relies on the listener.
    FullListener() {
        _listener = ::socket(AF_INET, SOCK_STREAM, 0);
        // The zeroed address carries port 0, which asks the kernel for a free port. getsockname()
        // then writes the chosen port back into the same structure, and the filler connection uses
        // that.
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (::bind(_listener, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(_listener, 0) != 0 ||
            ::getsockname(_listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
            return;
        }
        _port = ntohs(addr.sin_port);
        // Fill the queue of one; this connection completes in the kernel and is never accepted.
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        _fillers.push_back(fd);
    }
    // Closing the descriptors here ends the hang: as long as the object lives, further connection
    // requests to the port stay unanswered, so it must outlive the part of the test that depends
    // on them.
    ~FullListener() {
        for (int fd : _fillers) ::close(fd);
        ::close(_listener);
    }
    quint16 port() const { return _port; }

private:
    int _listener = -1;
    quint16 _port = 0;
    std::vector<int> _fillers;
};

TEST_F(SignalingServiceTest, AConnectionThatCannotBeSetUpIsGivenUpAfter8Seconds) {
    FullListener unreachable;
    ASSERT_NE(unreachable.port(), 0);
    // Set before connect(), because the service asks for the endpoint when it makes a request.
    // From here on the fixture's own server sees no traffic from this test.
    endpoint = QStringLiteral("http://127.0.0.1:%1/signal.php?token=%2").arg(unreachable.port()).arg(kToken);
    auto outcome = track(service->connect());
    // The attempt's deadline plus the connection set-up guard.
    ASSERT_TRUE(waitUntil([&] { return clock.pendingTimers() == 2; }));
    // Of the two pending timers the guard is due at 8000 ms and the attempt's deadline at 12000
    // ms, so the guard has to be the one that ends the attempt. The error text says "connection"
    // rather than "request" to tell them apart.
    clock.advance(7999);
    EXPECT_TRUE(logs.lines().isEmpty());
    clock.advance(1);
    ASSERT_TRUE(waitUntil([&] { return logs.lines().size() == 1; }));
    EXPECT_EQ(logs.lines().value(0),
              QStringLiteral("Signaling connect attempt 1 failed: Signaling connection timed out after 8 s"));
    // A connection time-out uses up one attempt like any other failure, so connect() is still
    // waiting to try again when the test ends.
    EXPECT_FALSE(outcome->done);
}

TEST_F(SignalingServiceTest, JoinAnnouncesTheStationThenPollsFromCursorZero) {
    joinRoom(DeviceRole::baby);
    const auto joins = server.requestsWithAction(QStringLiteral("join"));
    ASSERT_EQ(joins.size(), 1u);
    const auto& join = server.request(joins[0]);
    EXPECT_EQ(join.method, "POST");
    EXPECT_EQ(join.target, "/signal.php?token=" + kToken.toUtf8());
    EXPECT_EQ(join.headers.value("content-type"), "application/json");
    EXPECT_EQ(join.headers.value("accept"), "application/json");
    EXPECT_EQ(join.headers.value("cache-control"), "no-cache");
    const QString id = service->peerId();
    // Comparing the whole object also catches extra fields, which a check of single keys would let
    // through.
    EXPECT_EQ(body(joins[0]), PlainJson({{"action", "join"},
                                         {"roomId", "123456"},
                                         {"fromRole", "baby"},
                                         {"fromPeerId", id.toStdString()}}));
    ASSERT_EQ(polls().size(), 1u);
    // "since" is the poll cursor. A fresh join starts at zero, and later polls repeat whatever
    // number the server last returned.
    EXPECT_EQ(body(polls()[0]), PlainJson({{"action", "poll"},
                                           {"roomId", "123456"},
                                           {"fromRole", "baby"},
                                           {"fromPeerId", id.toStdString()},
                                           {"since", 0},
                                           {"wait", 1}}));
    EXPECT_TRUE(service->isPolling());
}

TEST_F(SignalingServiceTest, AFailedJoinPropagatesAndDoesNotStartPolling) {
    // The queue belongs to the action, so the health check in connect() does not use up this
    // answer; it waits for the join.
    scripted[QStringLiteral("join")].push_back({403, "room closed"});
    runTask(service->connect());
    try {
        runTask(service->joinRoom(DeviceRole::parent, kRoom));
        FAIL() << "join succeeded";
    } catch (const AppError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Signaling 403: room closed"));
    }
    EXPECT_FALSE(service->isPolling());
    // Gives a poll that was started by mistake the chance to reach the server, so that the empty
    // list below means something.
    QCoreApplication::processEvents();
    EXPECT_TRUE(polls().empty());
}

TEST_F(SignalingServiceTest, PostsAreGivenUpAfter25Seconds) {
    runTask(service->connect());
    // The join must stay unanswered, and the two requests waited for below are the health check
    // and this join. At 25 s the call fails outright instead of being tried again as a health
    // check would be.
    holdPosts = true;
    auto outcome = track(service->joinRoom(DeviceRole::parent, kRoom));
    ASSERT_TRUE(server.waitForRequests(2));
    waitForRequestOnTheWire();
    clock.advance(24999);
    EXPECT_FALSE(outcome->done);
    clock.advance(1);
    ASSERT_TRUE(waitUntil([&] { return outcome->done; }));
    EXPECT_EQ(outcome->error, QStringLiteral("Signaling request timed out after 25 s"));
    EXPECT_FALSE(service->isPolling());
}

TEST_F(SignalingServiceTest, TheCursorFollowsTheServerAndPollsFollowEachOtherWithoutPause) {
    // Each answer and the cursor the next poll must carry.
    const std::vector<std::pair<QByteArray, int>> steps = {
        {R"({"messages":[],"since":5})", 5},
        {R"({"messages":[]})", 5},  // no since: unchanged
        {R"({"since":7.9})", 7},    // truncated; no messages: none
        {R"({"messages":null,"since":null})", 7},
        {R"({"since":-2})", -2},
        {R"({"since":12,"extra":true})", 12},
    };
    // Queuing the answers before joining lets the loop run through them back to back. joinRoom()
    // returns at the first poll without an answer, which makes one poll more than there are steps.
    for (const auto& step : steps) pollAnswers.push_back(step.first);
    joinRoom();
    const auto p = polls();
    ASSERT_EQ(p.size(), steps.size() + 1);
    EXPECT_EQ(body(p[0])["since"], 0);
    // Poll i+1 is the first one sent after answer i, so it shows the cursor that answer left
    // behind. For example, answer 2 carries 7.9 and poll 3 must ask from 7, while answer 3 has a
    // null and poll 4 must still ask from 7.
    for (std::size_t i = 0; i < steps.size(); ++i) {
        EXPECT_EQ(body(p[i + 1])["since"], steps[i].second) << "after answer " << i;
        EXPECT_EQ(server.request(p[i + 1]).receivedAtMs, 0);  // no pause on the clock
    }
    EXPECT_EQ(service->since(), 12);
    EXPECT_TRUE(received.empty());
    EXPECT_TRUE(logs.lines().isEmpty());
}

TEST_F(SignalingServiceTest, OnlyObjectElementsAreDeliveredToEveryListenerInRegistrationOrder) {
    std::vector<QString> order;
    service->addListener([&](const SignalingMessage& m) { order.push_back("second:" + peerSignalTypeName(m.type)); });
    service->addListener([&](const SignalingMessage& m) { order.push_back("third:" + peerSignalTypeName(m.type)); });
    // Of the five elements only the "ready" object may come through. The number, the nested array,
    // the text and the null are passed over, even though the array contains something that looks
    // like a message.
    pollAnswers.push_back(R"({"messages":[3,[{"type":"offer"}],{"type":"ready","roomId":"123456",
        "fromPeerId":"cam0000001","payload":{"parentPeerId":"x"}},"text",null],"since":1})");
    joinRoom();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].type, PeerSignalType::ready);
    EXPECT_EQ(received[0].fromPeerId, QStringLiteral("cam0000001"));
    EXPECT_EQ(received[0].payloadString("parentPeerId"), QStringLiteral("x"));
    EXPECT_EQ(order, (std::vector<QString>{"second:ready", "third:ready"}));
}

TEST_F(SignalingServiceTest, ABadMessageOrAFailingListenerSkipsOnlyThatMessage) {
    std::vector<QString> late;
    // This listener is registered between the fixture's own and `late`, so a throw shows exactly
    // where delivery of a message stops: `received` has it already and `late` does not get it.
    service->addListener([&](const SignalingMessage& m) {
        if (m.text == QStringLiteral("boom")) throw AppError("listener broke");
    });
    service->addListener([&](const SignalingMessage& m) { late.push_back(m.text.value_or("-")); });
    // The first message fails while it is parsed and reaches no listener. The second reaches
    // `received` and stops at the throwing listener. The third reaches everyone. The cursor still
    // moves to 3, so the bad messages are not asked for again.
    pollAnswers.push_back(R"({"messages":[
        {"type":"ice","roomId":5},
        {"type":"ice","text":"boom"},
        {"type":"ice","text":"after"}],"since":3})");
    joinRoom();
    EXPECT_EQ(logs.lines(), QStringList({
                                QStringLiteral(R"(Bad signal msg: Invalid signaling message: "roomId" is not a string)"),
                                QStringLiteral("Bad signal msg: listener broke"),
                            }));
    ASSERT_EQ(received.size(), 2u);  // the first listener saw "boom" before the failing one
    EXPECT_EQ(late, std::vector<QString>{"after"});
    EXPECT_EQ(service->since(), 3);
}

TEST_F(SignalingServiceTest, AListenerRemovedDuringDeliveryStillGetsThatMessageButNoLaterOne) {
    std::vector<QString> seen;
    // The first listener is registered before this id is known and captures it by reference, so it
    // sees the value assigned further down by the time a message arrives.
    SignalingService::ListenerId second = 0;
    service->addListener([&](const SignalingMessage& m) {
        seen.push_back("first:" + m.text.value_or(""));
        service->removeListener(second);
    });
    second = service->addListener([&](const SignalingMessage& m) { seen.push_back("second:" + m.text.value_or("")); });
    pollAnswers.push_back(R"({"messages":[{"type":"ice","text":"a"},{"type":"ice","text":"b"}]})");
    joinRoom();
    // The removal made during "a" does not cut short the delivery already under way, so "second:a"
    // appears. During "b" the same id is removed again, which has to be harmless.
    EXPECT_EQ(seen, (std::vector<QString>{"first:a", "second:a", "first:b"}));
}

// `log` is the text expected after the "Poll error: " prefix.
struct PollErrorCase {
    int status;
    QByteArray body;
    QString log;
};

class SignalingPollErrorTest : public SignalingServiceTest,
                               public ::testing::WithParamInterface<PollErrorCase> {};

TEST_P(SignalingPollErrorTest, IsLoggedAndTheNextPollFollowsOneSecondLaterWithTheOldCursor) {
    // The first poll succeeds and moves the cursor to 4. Without that, a retry with the old cursor
    // could not be told from one that had been reset to zero.
    scripted[QStringLiteral("poll")].push_back({200, R"({"since":4})"});
    scripted[QStringLiteral("poll")].push_back({GetParam().status, GetParam().body});
    runTask(service->connect());
    runTask(service->joinRoom(DeviceRole::parent, kRoom));
    // The failed poll has been judged once the loop waits for its retry.
    ASSERT_TRUE(waitUntil([&] { return clock.nextDueIn() == 1000; }));
    EXPECT_EQ(polls().size(), 2u);
    EXPECT_EQ(logs.lines(), QStringList{QStringLiteral("Poll error: ") + GetParam().log});
    clock.advance(999);
    EXPECT_EQ(polls().size(), 2u);
    clock.advance(1);
    ASSERT_TRUE(waitUntil([&] { return polls().size() == 3u; }));
    EXPECT_EQ(body(polls()[2])["since"], 4);
    EXPECT_EQ(server.request(polls()[2]).receivedAtMs, 1000);
    EXPECT_TRUE(received.empty());
    // None of these errors makes the client join again, not even the 409 whose error is "busy".
    // The status alone is not enough; the re-join test uses a 409 with the error "not_joined".
    EXPECT_EQ(server.requestsWithAction(QStringLiteral("join")).size(), 1u);
}

// The last two cases hold a good message next to a bad "since", and the test expects nothing
// delivered: an answer is checked as a whole before any of its messages goes out. Otherwise the
// retry with the old cursor could deliver the same message twice.
INSTANTIATE_TEST_SUITE_P(
    Answers, SignalingPollErrorTest,
    ::testing::Values(
        PollErrorCase{500, "down for maintenance", QStringLiteral("Signaling 500: down for maintenance")},
        PollErrorCase{404, R"({"error":"unknown peer"})", QStringLiteral(R"(Signaling 404: {"error":"unknown peer"})")},
        PollErrorCase{409, R"({"ok":false,"error":"busy"})", QStringLiteral(R"(Signaling 409: {"ok":false,"error":"busy"})")},
        PollErrorCase{200, "[]", QStringLiteral("Invalid signaling response")},
        PollErrorCase{200, "not json", QStringLiteral("Invalid signaling response")},
        PollErrorCase{200, R"({"messages":{"type":"ice"},"since":9})",
                      QStringLiteral("Invalid poll response: messages is not a list")},
        PollErrorCase{200, R"({"messages":[{"type":"ice"}],"since":"9"})",
                      QStringLiteral("Invalid poll response: since is not a number")},
        PollErrorCase{200, R"({"messages":[{"type":"ice"}],"since":1e300})",
                      QStringLiteral("Invalid poll response: since is out of range")}));

TEST_F(SignalingServiceTest, AStationTheServerNoLongerKnowsJoinsAgainBeforeItPollsOn) {
    const QByteArray refusal = R"({"ok":false,"error":"not_joined","message":"join first"})";
    scripted[QStringLiteral("poll")].push_back({200, R"({"since":6})"});
    scripted[QStringLiteral("poll")].push_back({409, refusal});
    // This one is for the original join. Without it the 503 would hit that join and the session
    // would not start. The second re-join finds the queue empty and gets the default {}.
    scripted[QStringLiteral("join")].push_back({200, "{}"});
    scripted[QStringLiteral("join")].push_back({503, "restarting"});  // the first re-join fails
    runTask(service->connect());
    runTask(service->joinRoom(DeviceRole::baby, kRoom));
    ASSERT_TRUE(waitUntil([&] { return clock.nextDueIn() == 1000; }));
    clock.advance(1000);
    // Two log lines mean that the refused poll and the failed re-join have both been handled. Each
    // is followed by its own 1 s wait, so the clock has to be advanced twice before the loop can
    // poll again.
    ASSERT_TRUE(waitUntil([&] { return logs.lines().size() == 2; }));
    ASSERT_TRUE(waitUntil([&] { return clock.nextDueIn() == 1000; }));
    clock.advance(1000);
    ASSERT_TRUE(waitUntil([&] { return !heldPolls.empty(); }));

    QStringList actions;
    for (int i = 0; i < server.requestCount(); ++i) actions << server.request(i).action();
    // The empty string is the health check. After the refusal come two joins in a row with no poll
    // between them: the loop does not poll until a re-join has succeeded.
    EXPECT_EQ(actions, QStringList({"", "join", "poll", "poll", "join", "join", "poll"}));
    const auto joins = server.requestsWithAction(QStringLiteral("join"));
    EXPECT_EQ(body(joins[2]), body(joins[0]));
    // The cursor outlives the re-join, so the station goes on from 6 instead of starting again
    // from zero.
    EXPECT_EQ(body(polls()[2])["since"], 6);
    EXPECT_EQ(logs.lines(), QStringList({
                                QStringLiteral("Poll error: Signaling 409: ") + QString::fromUtf8(refusal),
                                QStringLiteral("Poll error: Signaling 503: restarting"),
                                QStringLiteral("Signaling rejoined the room"),
                            }));
}

TEST_F(SignalingServiceTest, SendingNeedsAConnectionAndARoom) {
    // Besides the error it checks that no request went out: the refusal has to come from the
    // client's own state and not from the server.
    auto expectNotConnected = [&](const char* when) {
        const int before = server.requestCount();
        try {
            runTask(service->send(messageOf(PeerSignalType::offer)));
            ADD_FAILURE() << "send succeeded " << when;
        } catch (const AppError& e) {
            EXPECT_EQ(e.message(), QStringLiteral("Signaling not connected")) << when;
        }
        EXPECT_EQ(server.requestCount(), before) << when;
    };
    expectNotConnected("before connect");
    runTask(service->connect());
    expectNotConnected("before joining");
    runTask(service->joinRoom(DeviceRole::parent, kRoom));
    // A send that succeeds between the refusals shows that it is the missing session, and not the
    // message, that makes the others fail.
    runTask(service->send(messageOf(PeerSignalType::videoQuality)));
    runTask(service->disconnect());
    expectNotConnected("after disconnect");
}

TEST_F(SignalingServiceTest, EveryPostNamesThisClientAndCarriesTheMessageAsBuilt) {
    joinRoom();
    const std::string me = service->peerId().toStdString();

    SignalingMessage offer = messageOf(PeerSignalType::offer);
    // The outer "fromPeerId" must still be this client's id, while the message inside keeps the
    // value set here. The two may differ, and the server sees both.
    offer.fromPeerId = QStringLiteral("impostor01");
    offer.toPeerId = QStringLiteral("cam0000001");
    offer.payload = Json{{"sdp", "v=0"}, {"type", "offer"}};
    SignalingMessage alert = messageOf(PeerSignalType::cryAlert);
    // A room or role set on the message takes precedence over the session's in both the outer
    // fields and the message. The offer leaves them unset and gets the session's values.
    alert.roomId = QStringLiteral("654321");
    alert.fromRole = QStringLiteral("baby");
    alert.payload = Json{{"active", true}, {"reason", "sound"}};
    SignalingMessage leaveOne = messageOf(PeerSignalType::hangup);
    leaveOne.toPeerId = QStringLiteral("cam0000001");
    // A hang-up becomes an action of its own with no "message" part, so this payload must not
    // appear in the request.
    leaveOne.payload = Json{{"ignored", true}};
    const SignalingMessage leaveAll = messageOf(PeerSignalType::hangup);

    const std::vector<std::pair<SignalingMessage, PlainJson>> cases = {
        {offer,
         {{"action", "send"},
          {"roomId", "123456"},
          {"fromRole", "parent"},
          {"fromPeerId", me},
          {"toPeerId", "cam0000001"},
          {"message",
           {{"type", "offer"},
            {"roomId", "123456"},
            {"fromRole", "parent"},
            {"fromPeerId", "impostor01"},
            {"toPeerId", "cam0000001"},
            {"payload", {{"sdp", "v=0"}, {"type", "offer"}}}}}}},
        {alert,
         {{"action", "send"},
          {"roomId", "654321"},
          {"fromRole", "baby"},
          {"fromPeerId", me},
          {"message",
           {{"type", "cryAlert"},
            {"roomId", "654321"},
            {"fromRole", "baby"},
            {"fromPeerId", me},
            {"payload", {{"active", true}, {"reason", "sound"}}}}}}},
        {leaveOne,
         {{"action", "hangup"}, {"roomId", "123456"}, {"fromRole", "parent"}, {"fromPeerId", me}, {"toPeerId", "cam0000001"}}},
        {leaveAll, {{"action", "hangup"}, {"roomId", "123456"}, {"fromRole", "parent"}, {"fromPeerId", me}}},
    };
    for (const auto& [message, expected] : cases) {
        // The next request gets this index. That holds because the poll from joinRoom() is still
        // held, so the loop cannot slip a request in ahead of the send.
        const int index = server.requestCount();
        runTask(service->send(message));
        ASSERT_GT(server.requestCount(), index);
        EXPECT_EQ(body(index), expected) << peerSignalTypeName(message.type).toStdString();
    }
}

TEST_F(SignalingServiceTest, SendingAJoinJoinsWithTheNamedRoleAndRoom) {
    joinRoom(DeviceRole::parent);
    SignalingMessage join = messageOf(PeerSignalType::join);
    join.fromRole = QStringLiteral("baby");
    join.roomId = QStringLiteral("000042");
    // A join message is not posted as a "send": it takes the same path as joinRoom(), with role
    // and room from the message, and changes the session's own room and role.
    runTask(service->send(join));
    const auto joins = server.requestsWithAction(QStringLiteral("join"));
    ASSERT_EQ(joins.size(), 2u);
    EXPECT_EQ(body(joins[1]), PlainJson({{"action", "join"},
                                         {"roomId", "000042"},
                                         {"fromRole", "baby"},
                                         {"fromPeerId", service->peerId().toStdString()}}));
    EXPECT_EQ(service->roomId(), QStringLiteral("000042"));
    EXPECT_EQ(service->role(), DeviceRole::baby);

    // The running loop carries on in the new room; no second loop starts.
    answerPoll(R"({"since":2})");
    // The poll answered above was sent for the old room, and the one after it names the new room.
    // Exactly two polls in total means that the second join did not start a loop beside the first.
    ASSERT_TRUE(waitUntil([&] { return polls().size() == 2u; }));
    EXPECT_EQ(body(polls()[1])["roomId"], "000042");

    // A role that cannot be recognised has to be refused before anything is sent, so the request
    // count stays as it was.
    join.fromRole = QStringLiteral("admin");
    const int before = server.requestCount();
    EXPECT_THROW(runTask(service->send(join)), AppError);
    EXPECT_EQ(server.requestCount(), before);
}

TEST_F(SignalingServiceTest, FailuresCarryTheDecodedBodyWithoutTheToken) {
    joinRoom();
    server.setHandler([&](int i) {
        // The literal is split after \xE9 because a hex escape takes in every hex digit that
        // follows, and the "c" of "chec" is one. The byte is é in ISO-8859-1 but not valid UTF-8
        // by itself, so the expected text comes out only if the charset of the answer is
        // respected.
        server.reply(i, 502, "\xE9" "chec: token=" + kToken.toLatin1() + " was " + kToken.toLatin1(),
                     "text/plain; charset=iso-8859-1");
    });
    try {
        runTask(service->send(messageOf(PeerSignalType::torch)));
        FAIL() << "send succeeded";
    } catch (const AppError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Signaling 502: \u00e9chec: token=*** was ***"));
    }
}

TEST_F(SignalingServiceTest, DisconnectLeavesTheRoomAndDropsWhatTheLastPollBrings) {
    joinRoom();
    const std::string me = service->peerId().toStdString();
    // The hang-up is a courtesy to the room: disconnect() has to finish without an error even if
    // the server refuses it.
    scripted[QStringLiteral("hangup")].push_back({500, "oops"});  // ignored
    runTask(service->disconnect());
    const auto hangups = server.requestsWithAction(QStringLiteral("hangup"));
    ASSERT_EQ(hangups.size(), 1u);
    EXPECT_EQ(body(hangups[0]),
              PlainJson({{"action", "hangup"}, {"roomId", "123456"}, {"fromRole", "parent"}, {"fromPeerId", me}}));
    EXPECT_FALSE(service->isConnected());
    EXPECT_FALSE(service->isPolling());
    EXPECT_FALSE(service->roomId());
    EXPECT_FALSE(service->role());

    // This poll was sent before the disconnect and is still held. Its message and its cursor of 8
    // belong to a session that is over, so neither may have an effect.
    answerPoll(R"({"messages":[{"type":"ice","text":"late"}],"since":8})");
    // Once the last request is done the idle timer (20 s) replaces the poll's deadline (25 s).
    ASSERT_TRUE(waitUntil([&] { return clock.nextDueIn() == 20000; }));
    EXPECT_TRUE(received.empty());
    EXPECT_EQ(service->since(), 0);

    // A second disconnect has nothing to leave.
    runTask(service->disconnect());
    // With the room already cleared there is nobody to tell, so the count of hang-ups stays at
    // one.
    EXPECT_EQ(server.requestsWithAction(QStringLiteral("hangup")).size(), 1u);
}

TEST_F(SignalingServiceTest, ReconnectingLeavesTheOldRoomAndKeepsTheIdentity) {
    pollAnswers.push_back(R"({"since":4})");
    joinRoom();
    const QString id = service->peerId();
    ASSERT_EQ(service->since(), 4);
    // Remembered by index, because the new session will add a poll of its own to heldPolls and the
    // late answer must go to the old one.
    const int stalePoll = heldPolls.front();

    runTask(service->connect());
    const int hangup = server.requestsWithAction(QStringLiteral("hangup")).at(0);
    // The request directly after the hang-up is the new health check, so leaving the old room
    // comes before the new connection is tried.
    EXPECT_EQ(server.request(hangup + 1).method, "GET");  // leave first, then check
    EXPECT_EQ(service->since(), 0);
    runTask(service->joinRoom(DeviceRole::parent, QStringLiteral("222222")));

    // The poll of the old session comes back late: it must neither deliver nor move the cursor.
    heldPolls.pop_front();
    server.reply(stalePoll, 200, R"({"messages":[{"type":"ice","text":"stale"}],"since":99})");
    // The third poll is the first of the new session; the first two belong to the old one. If the
    // stale answer had been taken, this session's cursor would be 99 or its message would be in
    // `received`.
    ASSERT_TRUE(waitUntil([&] { return polls().size() == 3u; }));
    const PlainJson next = body(polls()[2]);
    EXPECT_EQ(next["roomId"], "222222");
    EXPECT_EQ(next["since"], 0);
    EXPECT_EQ(next["fromPeerId"], id.toStdString());
    EXPECT_TRUE(received.empty());
    EXPECT_EQ(service->peerId(), id);
}

TEST_F(SignalingServiceTest, TheEndpointIsReadForEveryRequest) {
    FakeHttpServer other([this] { return clock.nowMs(); });
    other.setHandler([&](int i) { other.reply(i, 200, "{}"); });
    runTask(service->connect());
    // Changed between the health check and the join. Had the service kept the address it connected
    // with, the join would reach the first server and its request count would be 2.
    endpoint = other.url(QStringLiteral("othertoken12345"));
    runTask(service->joinRoom(DeviceRole::parent, kRoom));
    ASSERT_TRUE(other.waitForRequests(2));  // the join and the first poll
    EXPECT_EQ(other.request(0).action(), QStringLiteral("join"));
    EXPECT_EQ(other.request(0).target, "/signal.php?token=othertoken12345");
    EXPECT_EQ(server.requestCount(), 1);
}

TEST_F(SignalingServiceTest, PooledConnectionsCloseAfter20IdleSeconds) {
    runTask(service->connect());
    ASSERT_TRUE(waitUntil([&] { return server.openConnections() == 1; }));
    // The idle time starts when the health check is done, at virtual time 0, so the connection has
    // to survive up to 19999 ms and close at 20000 ms.
    clock.advance(19999);
    QCoreApplication::processEvents();
    EXPECT_EQ(server.openConnections(), 1);
    clock.advance(1);
    EXPECT_TRUE(waitUntil([&] { return server.openConnections() == 0; }));
}

TEST_F(SignalingServiceTest, DestroyingTheClientWithPendingWorkEndsItQuietly) {
    joinRoom();
    // Scripted while a poll is held, so it is used by the poll that follows, after answerPoll()
    // has let the loop go on.
    scripted[QStringLiteral("poll")].push_back({500, "retry later"});
    answerPoll(R"({"since":1})");  // the next poll fails and the loop waits 1 s
    ASSERT_TRUE(waitUntil([&] { return clock.nextDueIn() == 1000; }));
    holdPosts = true;
    auto pendingSend = track(service->send(messageOf(PeerSignalType::ice)));
    ASSERT_TRUE(waitUntil([&] { return server.requestsWithAction(QStringLiteral("send")).size() == 1u; }));

    service.reset();
    // Long enough for the 1 s retry to have fired if it had survived, and well short of the 25 s
    // deadline of the send. The send therefore fails because the client has gone and not because
    // it timed out.
    clock.advance(5000);
    EXPECT_TRUE(waitUntil([&] { return pendingSend->done; }));
    EXPECT_TRUE(pendingSend->failed);
    EXPECT_TRUE(waitUntil([&] { return server.openConnections() == 0; }));
    EXPECT_EQ(polls().size(), 2u);  // no poll after the client is gone
    EXPECT_EQ(clock.pendingTimers(), 0);
}

// The owner goes (the client is destroyed, or disconnect() runs, as a controller's dispose does)
// while one of the client's waits is pending. The wait ends at once with "Bad state: disposed";
// what it waited for, arriving afterwards, runs nothing: no request follows except the hang-up of
// a station that had joined, the client is not marked connected, no poll starts, no message is
// delivered, and no timer or connection is left behind.
class SignalingOwnerGoesTest;

struct OwnerGoesCase {
    const char* name;
    // Brings the client to the wait; returns the outcome of the awaited call (null for the
    // detached poll loop).
    std::function<std::shared_ptr<test::Outcome>(SignalingOwnerGoesTest&)> start;
    bool hadJoined;  // a disconnect then owes the room a hang-up
    // gtest finds this by argument-dependent lookup and prints the case's name in place of the raw
    // bytes of the structure.
    friend void PrintTo(const OwnerGoesCase& c, std::ostream* os) { *os << c.name; }
};

enum class OwnerGoes { destroyed, disconnected };

class SignalingOwnerGoesTest : public SignalingServiceTest,
                               public ::testing::WithParamInterface<std::tuple<OwnerGoesCase, OwnerGoes>> {
public:
    // The controller's start: connect, then join the room.
    static QCoro::Task<> startSession(SignalingService* service) {
        co_await service->connect();
        co_await service->joinRoom(DeviceRole::parent, kRoom);
    }

    // `requests` is the total since the test began, health check included. The action is put on
    // hold before the event loop is run here; a request answered earlier would not enter
    // heldRequests and the last wait would fail.
    void holdAndWait(const QString& action, int requests) {
        holdActions.insert(action);
        ASSERT_TRUE(server.waitForRequests(requests));
        ASSERT_TRUE(waitUntil([&] { return !heldRequests.empty(); }));
    }
};

TEST_P(SignalingOwnerGoesTest, TheWaitEndsAndNothingRunsAfterwards) {
    const auto& [pendingCase, how] = GetParam();
    const auto outcome = pendingCase.start(*this);
    // A fatal assertion in a helper returns only from that helper. Without this check the test
    // would go on although the client is not in the wait it is meant to interrupt.
    if (HasFatalFailure()) return;
    QCoreApplication::processEvents();
    if (outcome) {
        ASSERT_FALSE(outcome->done) << "the call must still be waiting";
    }
    // Taken just before the owner goes, so every request from this index on was caused by the
    // ending or came after it.
    const int before = server.requestCount();
    const qint64 since = service->since();

    std::shared_ptr<test::Outcome> leaving;
    if (how == OwnerGoes::destroyed) {
        service.reset();
    } else {
        leaving = track(service->disconnect());
    }
    if (outcome) {
        // Resuming the waiter inside reset() or disconnect() would run the caller's code while the
        // service is half torn down, so the outcome must still be open right after either call.
        EXPECT_FALSE(outcome->done) << "a waiter resumes from the event loop, not inside the owner's end";
        ASSERT_TRUE(waitUntil([&] { return outcome->done; }));
        EXPECT_TRUE(outcome->failed);
        EXPECT_EQ(outcome->error, QStringLiteral("Bad state: disposed"));
    }
    if (leaving) {
        ASSERT_TRUE(waitUntil([&] { return leaving->done; }));
    }

    // What the wait waited for arrives after all, and every deadline, back-off and retry passes.
    for (int i : heldRequests) {
        const QString action = server.request(i).action();
        // The late answers are successful ones. If the client still listened, it would mark itself
        // connected or start to poll, which the checks below would notice.
        server.reply(i, 200, action.isEmpty() ? QByteArray(R"({"ok":true})") : QByteArray("{}"));
    }
    // With the hold lifted, a request sent by mistake is answered like any other and can lead to
    // further ones, all of which show up in the list below.
    holdActions.clear();
    // Where a poll is held, it gets this answer. In the other cases the answer is queued for a
    // poll that should not come.
    answerPoll(R"({"messages":[{"type":"ice","text":"late"}],"since":9})");
    // Six steps of 10 s make 60 s, beyond the 25 s request deadline, the 20 s idle time and the
    // back-offs. Running the event loop after each step lets a timer armed as a consequence of
    // another one fire as well.
    for (int step = 0; step < 6; ++step) {
        clock.advance(10000);
        QCoreApplication::processEvents();
    }

    QStringList after;
    for (int i = before; i < server.requestCount(); ++i) after << server.request(i).action();
    // A destroyed client sends nothing, even if it had joined. A disconnect sends one hang-up, and
    // only if there was a room to leave.
    const bool owesHangUp = how == OwnerGoes::disconnected && pendingCase.hadJoined;
    EXPECT_EQ(after, owesHangUp ? QStringList{QStringLiteral("hangup")} : QStringList{});
    EXPECT_TRUE(received.empty());
    EXPECT_EQ(clock.pendingTimers(), 0);
    EXPECT_TRUE(waitUntil([&] { return server.openConnections() == 0; }));
    // After the destroyed variant the pointer is null, so the state can be checked only where
    // disconnect() was used.
    if (service) {
        EXPECT_FALSE(service->isConnected());
        EXPECT_FALSE(service->isPolling());
        EXPECT_EQ(service->since(), since);
        EXPECT_FALSE(leaving->failed);
    }
}

const OwnerGoesCase kOwnerGoesCases[] = {
    {"ConnectThenJoin",
     [](SignalingOwnerGoesTest& t) {
         auto outcome = track(SignalingOwnerGoesTest::startSession(t.service.get()));
         // The empty action holds the health check. The coroutine is then stuck in connect(), and
         // a join after the owner has gone would show that it had run on.
         t.holdAndWait(QString(), 1);
         return outcome;
     },
     false},
    {"ConnectBackOff",
     [](SignalingOwnerGoesTest& t) {
         // One failed attempt puts connect() into its first pause of 500 ms, so here a timer is
         // pending and no request.
         t.scripted[QString()].push_back({503, "busy"});
         auto outcome = track(SignalingOwnerGoesTest::startSession(t.service.get()));
         EXPECT_TRUE(waitUntil([&] { return t.clock.nextDueIn() == 500; }));
         return outcome;
     },
     false},
    {"Join",
     [](SignalingOwnerGoesTest& t) {
         runTask(t.service->connect());
         // This case counts as joined although the server has not answered the join: the station
         // may be known to the server already, so a disconnect at this point still sends a
         // hang-up.
         auto outcome = track(t.service->joinRoom(DeviceRole::parent, kRoom));
         t.holdAndWait(QStringLiteral("join"), 2);
         return outcome;
     },
     true},
    {"Poll",
     [](SignalingOwnerGoesTest& t) {
         t.joinRoom();
         // The poll loop has no caller waiting for it, so there is no outcome to check and the
         // test looks at the effects alone.
         return std::shared_ptr<test::Outcome>();
     },
     true},
    {"PollRetry",
     [](SignalingOwnerGoesTest& t) {
         // The failed poll sends the loop into its 1 s wait, so the owner goes while a retry timer
         // is pending and no poll is on the wire.
         t.scripted[QStringLiteral("poll")].push_back({500, "restarting"});
         runTask(t.service->connect());
         runTask(t.service->joinRoom(DeviceRole::parent, kRoom));
         EXPECT_TRUE(waitUntil([&] { return t.clock.nextDueIn() == 1000; }));
         return std::shared_ptr<test::Outcome>();
     },
     true},
    {"Send",
     [](SignalingOwnerGoesTest& t) {
         t.joinRoom();
         auto outcome = track(t.service->send(messageOf(PeerSignalType::offer)));
         // The fourth request is the send, after the health check, the join and the poll. The poll
         // stays held too, so this case ends two pending requests at once.
         t.holdAndWait(QStringLiteral("send"), 4);
         return outcome;
     },
     true},
};

// Six waits times two ways of ending them give twelve tests, with names such as Poll_Destroyed.
INSTANTIATE_TEST_SUITE_P(
    Waits, SignalingOwnerGoesTest,
    ::testing::Combine(::testing::ValuesIn(kOwnerGoesCases),
                       ::testing::Values(OwnerGoes::destroyed, OwnerGoes::disconnected)),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).name) +
               (std::get<1>(info.param) == OwnerGoes::destroyed ? "_Destroyed" : "_Disconnected");
    });

// After a disconnect that cut a pending connect short, the next session starts clean: one poll
// loop, from cursor zero, in the new room.
TEST_F(SignalingServiceTest, ASessionAfterAnInterruptedConnectStartsClean) {
    holdActions.insert(QString());
    auto interrupted = track(service->connect());
    ASSERT_TRUE(waitUntil([&] { return !heldRequests.empty(); }));
    runTask(service->disconnect());
    holdActions.clear();
    // The answer to the abandoned health check arrives after the disconnect. It must not revive
    // the old connect(), whose caller gets the disposal error.
    server.reply(heldRequests.front(), 200, R"({"ok":true})");
    ASSERT_TRUE(waitUntil([&] { return interrupted->done; }));
    EXPECT_EQ(interrupted->error, QStringLiteral("Bad state: disposed"));

    runTask(service->connect());
    runTask(service->joinRoom(DeviceRole::baby, QStringLiteral("222222")));
    ASSERT_TRUE(waitUntil([&] { return !heldPolls.empty(); }));
    answerPoll(R"({"messages":[{"type":"ice","text":"fresh"}],"since":3})");
    ASSERT_TRUE(waitUntil([&] { return polls().size() == 2u; }));
    QCoreApplication::processEvents();
    // A loop left over from the interrupted session would have sent a poll of its own by now, so
    // the count would be above two.
    EXPECT_EQ(polls().size(), 2u);  // one loop
    EXPECT_EQ(body(polls()[0])["since"], 0);
    EXPECT_EQ(body(polls()[1])["since"], 3);
    EXPECT_EQ(body(polls()[1])["roomId"], "222222");
    ASSERT_EQ(received.size(), 1u);
    EXPECT_TRUE(service->isConnected());
}

}  // namespace
}  // namespace orvanta
