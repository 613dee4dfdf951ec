// Bad requests to the real server: each gets its status and a JSON error naming the problem,
// no token ever reaches the log, and nothing already queued is lost or leaks across rooms.
//
// With ORVANTA_FUZZ_SEEDS naming a folder, these tests also write every request they send there,
// one file each, as the bytes that went over the wire: the seed corpus of the request fuzzer
// (fuzz/), whose world is this fixture's.
#include "server_fixture.h"
#include "server_log.h"

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>

namespace orvanta::server::test {
namespace {

// Writes one request into the seed folder. Letters and digits of the name are lowercased and
// everything else becomes a dash, so "bad since a string" is saved as bad-since-a-string.http.
// Names that differ just in case or punctuation end up in the same file, and the later one
// replaces the earlier.
void writeSeed(std::string_view name, const std::string& bytes) {
    const char* folder = std::getenv("ORVANTA_FUZZ_SEEDS");
    // An unset or empty variable turns the seeds off, so an ordinary test run writes no files.
    if (!folder || !*folder) return;
    std::string file;
    for (char c : name) {
        // The character functions are undefined for negative values, which a plain char can hold,
        // hence the cast.
        const auto u = static_cast<unsigned char>(c);
        file += std::isalnum(u) ? static_cast<char>(std::tolower(u)) : '-';
    }
    // Binary mode keeps the CR LF pairs as they are on every platform. The stream does not create
    // the folder, so it must exist beforehand.
    std::ofstream out(std::filesystem::path(folder) / (file + ".http"), std::ios::binary);
    out << bytes;
    // Flushing brings out a failed write now, and a stream that did not open fails here too. The
    // failure is recorded, but the test goes on.
    if (!out.flush()) ADD_FAILURE() << "cannot write the seed " << file << " into " << folder;
}

// Gives the request as text in wire form, start line, headers and body, by streaming the message
// that makeRequest builds.
std::string wireBytes(http::verb method, const std::string& target, const std::string& body) {
    std::ostringstream out;
    out << makeRequest(method, target, body);
    return out.str();
}

// Starts a server with two rooms in a known state and collects its log. The tests rely on this
// state: the messages already queued, the three joined peers and the numbers the messages got.
class BadInputTest : public ServerTest {
protected:
    void SetUp() override {
        // The level is lowered and the sink set before the server starts, so the search for tokens
        // covers debug lines and those from the start as well.
        setLogLevel(LogLevel::debug);
        setLogSink([this](LogLevel, std::string_view line) {
            std::lock_guard lock(logMutex);
            log.emplace_back(line);
        });
        auto& signal = start();
        // Room A: a camera and a viewer with an offer waiting for it. Room B: a camera alone.
        ASSERT_EQ(signal.join(kRoom, "baby", kCamera).status, 200u);
        // This join queues a ready for the camera and one for the viewer. The viewer's is message
        // 2 and the offer sent below is message 3, so changing the order here also changes the
        // since values used in AStationsSessionSucceeds.
        ASSERT_EQ(signal.join(kRoom, "parent", kViewer).status, 200u);
        ASSERT_EQ(signal.join(kOtherRoom, "baby", kOtherCamera).status, 200u);
        ASSERT_EQ(signal.send(kRoom, "baby", kCamera,
                              Json{{"type", "offer"}, {"payload", {{"sdp", "room A secret"}}}}, kViewer)
                      .status,
                  200u);
    }
    void TearDown() override {
        // The base teardown goes first, so what it logs still reaches the sink. The sink points to
        // this fixture and has to be gone before the fixture's members are destroyed.
        ServerTest::TearDown();
        setLogSink(nullptr);
        setLogLevel(LogLevel::info);
    }

    static constexpr const char* kOtherCamera = "othercam01";
    // Guards log, which the sink fills while a test may be reading it.
    std::mutex logMutex;
    std::vector<std::string> log;
};

// One request and the answer it must get. The error is compared with the code in the reply, not
// with its readable message. A null field means that the reply's field is not checked.
struct BadRequest {
    const char* name;
    http::verb method;
    const char* token;  // nullptr: no token parameter
    const char* path;
    std::string body;
    unsigned status;
    const char* error;
    const char* field = nullptr;  // for bad_field
};

// Joins the JSON text by hand and escapes nothing, so a test can send values of the wrong form or
// type. The extra part goes in before the closing brace and must bring its own leading comma, as
// in ,"since":-1.
std::string station(const char* action, const char* room, const char* role, const char* peer,
                    const std::string& extra = "") {
    return std::string(R"({"action":")") + action + R"(","roomId":")" + room +
           R"(","fromRole":")" + role + R"(","fromPeerId":")" + peer + "\"" + extra + "}";
}

TEST_F(BadInputTest, EachBadRequestGetsItsClearError) {
    const auto post = http::verb::post;
    const char* token = kToken;
    // The brackets are balanced, so this is well-formed JSON and its depth of 100 is the one
    // reason to refuse it. The expected error is invalid_json, while a shallow list gets
    // invalid_request.
    const std::string deep = std::string(100, '[') + std::string(100, ']');
    // The closing brace is missing on purpose: each row that uses this adds its own fields and
    // then the brace.
    const std::string sendA = R"({"action":"send","roomId":"123456","fromRole":"baby","fromPeerId":"cam0000001")";
    // Most rows break one thing and keep the rest valid, so the expected error points to a single
    // check. The oversize body is 70 KiB of spaces before {}, which would parse if it were
    // shorter, and the oversize message holds 50 KiB, which passes the body limit but not the one
    // for messages. The rows about the other room use peers that are joined, but elsewhere:
    // polling or sending as one gives not_joined, and sending to one gives unknown_peer.
    const BadRequest cases[] = {
        {"not JSON", post, token, "/signal.php", "{oops", 400, "invalid_json"},
        {"empty body", post, token, "/signal.php", "", 400, "invalid_json"},
        {"nested too deeply", post, token, "/signal.php", deep, 400, "invalid_json"},
        {"JSON list", post, token, "/signal.php", R"([{"action":"join"}])", 400, "invalid_request"},
        {"JSON string", post, token, "/signal.php", R"("join")", 400, "invalid_request"},
        {"no action", post, token, "/signal.php", R"({"roomId":"123456"})", 400, "bad_field", "action"},
        {"action not a string", post, token, "/signal.php", R"({"action":1})", 400, "bad_field", "action"},
        {"unknown action", post, token, "/signal.php", R"({"action":"dance"})", 400, "unknown_action"},
        {"roomId a number", post, token, "/signal.php",
         R"({"action":"join","roomId":123456,"fromRole":"baby","fromPeerId":"cam0000001"})", 400, "bad_field", "roomId"},
        {"roomId 5 digits", post, token, "/signal.php", station("join", "12345", "baby", "cam0000001"), 400, "bad_field", "roomId"},
        {"roomId letters", post, token, "/signal.php", station("join", "abcdef", "baby", "cam0000001"), 400, "bad_field", "roomId"},
        {"peer id upper case", post, token, "/signal.php", station("join", "123456", "baby", "CAM0000001"), 400, "bad_field", "fromPeerId"},
        {"peer id too short", post, token, "/signal.php", station("poll", "123456", "baby", "cam1"), 400, "bad_field", "fromPeerId"},
        {"no peer id", post, token, "/signal.php", R"({"action":"poll","roomId":"123456","fromRole":"baby"})", 400, "bad_field", "fromPeerId"},
        {"unknown role", post, token, "/signal.php", station("join", "123456", "admin", "cam0000001"), 400, "bad_field", "fromRole"},
        {"since a string", post, token, "/signal.php", station("poll", "123456", "parent", "viewer0001", R"(,"since":"5")"), 400, "bad_field", "since"},
        {"since negative", post, token, "/signal.php", station("poll", "123456", "parent", "viewer0001", R"(,"since":-1)"), 400, "bad_field", "since"},
        {"wait a string", post, token, "/signal.php", station("poll", "123456", "parent", "viewer0001", R"(,"wait":"yes")"), 400, "bad_field", "wait"},
        {"send without message", post, token, "/signal.php", sendA + "}", 400, "bad_field", "message"},
        {"message a list", post, token, "/signal.php", sendA + R"(,"message":[]})", 400, "bad_field", "message"},
        {"message type a number", post, token, "/signal.php", sendA + R"(,"message":{"type":4}})", 400, "bad_field", "message.type"},
        {"message text a number", post, token, "/signal.php", sendA + R"(,"message":{"type":"offer","text":7}})", 400, "bad_field", "message.text"},
        {"message forging ready", post, token, "/signal.php", sendA + R"(,"message":{"type":"ready","payload":{"parentPeerId":"viewer0002"}}})", 400, "reserved_type"},
        {"toPeerId malformed", post, token, "/signal.php", sendA + R"(,"toPeerId":"x","message":{"type":"offer"}})", 400, "bad_field", "toPeerId"},
        {"armed a string", post, token, "/signal.php", R"({"action":"set_armed","roomId":"123456","armed":"true"})", 400, "bad_field", "armed"},
        {"alert reason unknown", post, token, "/signal.php", R"({"action":"motion_alert","roomId":"123456","reason":"fire"})", 400, "bad_field", "reason"},
        {"device token too long", post, token, "/signal.php",
         R"({"action":"set_armed","roomId":"123456","armed":true,"deviceToken":")" + std::string(600, 't') + "\"}", 400, "bad_field", "deviceToken"},
        {"wrong token", post, "wrongtoken00000", "/signal.php", station("join", "123456", "baby", "cam0000001"), 403, "forbidden"},
        {"no token", post, nullptr, "/signal.php", station("join", "123456", "baby", "cam0000001"), 403, "forbidden"},
        {"wrong token health check", http::verb::get, "wrongtoken00000", "/signal.php", "", 403, "forbidden"},
        {"other path", http::verb::get, token, "/index.php", "", 404, "not_found"},
        {"other method", http::verb::put, token, "/signal.php", "{}", 405, "method_not_allowed"},
        {"oversize body", post, token, "/signal.php", std::string(70 * 1024, ' ') + "{}", 413, "body_too_large"},
        {"oversize message", post, token, "/signal.php",
         sendA + R"(,"toPeerId":"viewer0001","message":{"type":"offer","payload":{"sdp":")" + std::string(50 * 1024, 'v') + "\"}}}",
         413, "message_too_large"},
        {"unknown peer polls", post, token, "/signal.php", station("poll", "123456", "parent", "nobody0001"), 409, "not_joined"},
        {"unknown peer sends", post, token, "/signal.php",
         R"({"action":"send","roomId":"123456","fromRole":"parent","fromPeerId":"nobody0001","message":{"type":"offer"}})", 409, "not_joined"},
        {"send to unknown peer", post, token, "/signal.php", sendA + R"(,"toPeerId":"nobody0001","message":{"type":"offer"}})", 404, "unknown_peer"},
        {"other room's peer polls room A", post, token, "/signal.php", station("poll", "123456", "baby", "othercam01"), 409, "not_joined"},
        {"room A viewer polls room B", post, token, "/signal.php", station("poll", "654321", "parent", "viewer0001"), 409, "not_joined"},
        {"send to other room's peer", post, token, "/signal.php", sendA + R"(,"toPeerId":"othercam01","message":{"type":"offer"}})", 404, "unknown_peer"},
        {"other room's peer sends into room A", post, token, "/signal.php",
         R"({"action":"send","roomId":"123456","fromRole":"baby","fromPeerId":"othercam01","toPeerId":"viewer0001","message":{"type":"offer"}})", 409, "not_joined"},
    };

    for (const auto& c : cases) {
        std::string target = c.path;
        // A null token leaves out the whole query, which is a different case from a wrong token.
        // Both must end in 403.
        if (c.token) target += std::string("?token=") + c.token;
        // The seed is written before the request is sent, so it is there even if the exchange
        // fails.
        writeSeed(std::string("bad ") + c.name, wireBytes(c.method, target, c.body));
        HttpResult result = httpRequest(port, c.method, target, c.body);
        EXPECT_EQ(result.status, c.status) << c.name << ": " << result.body;
        Json body = result.json();
        // This check ends the test on failure, because the lookups by key below need an object.
        ASSERT_TRUE(body.is_object()) << c.name << ": " << result.body;
        EXPECT_EQ(body["ok"], false) << c.name;
        EXPECT_EQ(body["error"], c.error) << c.name << ": " << result.body;
        // A missing message reads as the empty string here, so leaving it out fails just like
        // sending an empty one.
        EXPECT_FALSE(body.value("message", "").empty()) << c.name;
        if (c.field) {
            EXPECT_EQ(body["field"], c.field) << c.name;
        }
        EXPECT_EQ(result.contentType, "application/json; charset=utf-8") << c.name;
    }

    // What was queued before is intact, in its room only.
    Json viewer = drain(kRoom, "parent", kViewer);
    // The viewer has its ready and the offer, as after the setup. The forged ready and the
    // oversize message were refused without being queued. The check is fatal because the next
    // lines index both entries.
    ASSERT_EQ(viewer.size(), 2u);
    EXPECT_EQ(viewer[0]["type"], "ready");
    EXPECT_EQ(viewer[1]["payload"]["sdp"], "room A secret");
    EXPECT_EQ(drain(kRoom, "baby", kCamera).size(), 1u);  // its ready
    EXPECT_TRUE(drain(kOtherRoom, "baby", kOtherCamera).empty());
    const auto stats = server->stats().relay;
    EXPECT_EQ(stats.rooms.rooms, 2u);
    // The three are the camera, the viewer and the other room's camera. The refused requests that
    // named nobody0001 must not have created a peer.
    EXPECT_EQ(stats.rooms.peers, 3u);

    // The server is still running and may log at any moment, so the lock is held for the whole
    // search.
    std::lock_guard lock(logMutex);
    for (const auto& line : log) {
        EXPECT_EQ(line.find(kToken), std::string::npos) << line;
        // A refused token must stay out of the log too, since it may be a real one with a typing
        // error. The full room number is held to the same rule below.
        EXPECT_EQ(line.find("wrongtoken"), std::string::npos) << line;
        EXPECT_EQ(line.find(kRoom), std::string::npos) << line;
    }
}

TEST_F(BadInputTest, GarbageInsteadOfHttpIsRefusedAndClosed) {
    HttpConnection connection(port);
    // The blank line completes the header block, so the server can judge the input at once and
    // need not wait for more. Even then the answer is proper HTTP with an error code in its body.
    const std::string garbage = "HELLO THERE\r\n\r\n";
    writeSeed("bad garbage instead of http", garbage);
    const std::string answer = connection.rawExchange(garbage);
    EXPECT_NE(answer.find("400 Bad Request"), std::string::npos) << answer;
    EXPECT_NE(answer.find("\"bad_http\""), std::string::npos) << answer;
}

TEST_F(BadInputTest, OversizeHeaderIsRefused) {
    HttpConnection connection(port);
    // Apart from the header of 10000 characters the request is well formed and has the right
    // token, so the header's size is what gets it refused.
    const std::string request = "GET /signal.php?token=" + std::string(kToken) +
                                " HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(10000, 'h') +
                                "\r\n\r\n";
    writeSeed("bad oversize header", request);
    const std::string answer = connection.rawExchange(request);
    // Just the start of the answer is printed on failure, which is enough to see the status line.
    EXPECT_NE(answer.find("400 Bad Request"), std::string::npos) << answer.substr(0, 200);
}

// A station's requests through one session around the bad ones, each accepted in this world.
// They seed the fuzzer with the paths that succeed. A poll that waits is held on the first
// connection while the next request goes over a second one, and that request ends the wait.
TEST_F(BadInputTest, AStationsSessionSucceeds) {
    const auto post = http::verb::post;
    // One request of the session. With messages at -1 the number of messages is not checked. A
    // step that waits must be followed by one that does not: its answer is collected after that
    // next step, so as the last step it would go unchecked.
    struct Step {
        const char* name;
        http::verb method;
        std::string body;
        int messages = -1;  // for a poll: how many messages it returns
        bool waits = false;  // held until the next step
    };
    // The order matters, since each since value follows from the messages before it. Acknowledging
    // 3 leaves the viewer nothing, because 4 and 5 went to the camera and the second viewer. The
    // candidate becomes message 6 and ends the first wait with one message. The second wait starts
    // from 6 and is ended by a newer poll of the same peer, so it returns none.
    const Step steps[] = {
        {"health check", http::verb::get, ""},
        {"viewer joins", post, station("join", "123456", "parent", "viewer0002")},
        {"viewer polls", post, station("poll", "123456", "parent", "viewer0001", R"(,"since":0,"wait":1)"), 2},
        // Its ready and the offer were messages 2 and 3; the viewer's join made 4 and 5.
        {"viewer acknowledges", post, station("poll", "123456", "parent", "viewer0001", R"(,"since":3,"wait":0)"), 0},
        {"viewer waits", post, station("poll", "123456", "parent", "viewer0001", R"(,"since":3,"wait":1)"), 1, true},
        {"camera sends a candidate", post,
         station("send", "123456", "baby", "cam0000001",
                 R"(,"toPeerId":"viewer0001","message":{"type":"ice","payload":{"candidate":"candidate:1 1 udp 1 192.0.2.7 5000 typ host","sdpMid":"0"}})")},
        {"viewer waits again", post, station("poll", "123456", "parent", "viewer0001", R"(,"since":6,"wait":1)"), 0, true},
        {"viewer gives up and polls anew", post, station("poll", "123456", "parent", "viewer0001", R"(,"since":6,"wait":0)"), 0},
        {"viewer answers", post,
         station("send", "123456", "parent", "viewer0001",
                 R"(,"toPeerId":"cam0000001","message":{"type":"answer","toPeerId":"cam0000001","payload":{"sdp":"v=0"}})")},
        // Two readies and the answer.
        {"camera polls", post, station("poll", "123456", "baby", "cam0000001", R"(,"since":0,"wait":1)"), 3},
        {"camera tells its room", post,
         station("send", "123456", "baby", "cam0000001", R"(,"message":{"type":"recording","payload":{"active":false}})")},
        {"viewer arms the room", post,
         R"({"action":"set_armed","roomId":"123456","armed":true,"deviceToken":"device-token-1","platform":"android"})"},
        {"viewer reads the armed state", post, R"({"action":"get_armed","roomId":"123456"})"},
        {"camera reports sound", post, R"({"action":"motion_alert","roomId":"123456","reason":"sound","label":"Nursery"})"},
        {"viewer leaves", post, station("hangup", "123456", "parent", "viewer0002")},
    };
    const std::string target = std::string("/signal.php?token=") + kToken;
    // Checks one accepted answer. The connection has to stay open, because the steps after it are
    // sent over the same one.
    auto accepted = [](const Step& step, const HttpResult& result) {
        EXPECT_EQ(result.status, 200u) << step.name << ": " << result.body;
        EXPECT_EQ(result.json()["ok"], true) << step.name << ": " << result.body;
        EXPECT_TRUE(result.keepAlive) << step.name;
        if (step.messages >= 0) {
            EXPECT_EQ(result.json()["messages"].size(), static_cast<std::size_t>(step.messages))
                << step.name << ": " << result.body;
        }
    };
    HttpConnection connection(port);
    // A held poll occupies its connection until it is answered, so the request that ends the wait
    // needs this second one.
    HttpConnection second(port);
    std::future<HttpResult> waiting;
    // Points to the step whose poll is held and is null otherwise. It also selects the connection
    // for the next step.
    const Step* waiter = nullptr;
    std::string session;
    for (const auto& step : steps) {
        const std::string bytes = wireBytes(step.method, target, step.body);
        writeSeed(std::string("valid ") + step.name, bytes);
        // Collects the bytes of all steps, held polls included, into one seed that reads like a
        // single connection carrying the whole session.
        session += bytes;
        if (step.waits) {
            // The async policy starts the poll on its own thread right away. A deferred one would
            // not be sent before get, and the wait below would run out.
            waiting = std::async(std::launch::async, [&connection, &target, &step] {
                return connection.request(step.method, target, step.body);
            });
            // The next step must not overtake the poll. If it arrived first, the poll would find
            // its message already queued, or the newer poll would have nothing to end.
            ASSERT_TRUE(waitFor([&] { return heldPolls() == 1; })) << step.name;
            waiter = &step;
            continue;
        }
        accepted(step, (waiter ? second : connection).request(step.method, target, step.body));
        if (waiter) {
            // The held answer is fetched after the next step has gone through, because that step
            // releases it. Asking for it earlier would block until the poll ended by itself.
            accepted(*waiter, waiting.get());
            waiter = nullptr;
        }
    }
    writeSeed("valid session", session);
}

}  // namespace
}  // namespace orvanta::server::test

namespace orvanta::server::test {
namespace {

// A client that sends its whole oversized body before it reads (as Python's urllib does) gets
// the 413, not a broken pipe.
TEST_F(ServerTest, AClientThatSendsAWholeOversizedBodyReadsTheRefusal) {
    start();
    namespace net = boost::asio;
    net::io_context io;
    net::ip::tcp::socket socket(io);
    socket.connect({net::ip::make_address("127.0.0.1"), port});
    // The 4 MiB are far beyond the limit, as 70 KiB are already refused, and too much to count on
    // the socket buffers taking it all unread.
    const std::string body(4 * 1024 * 1024, ' ');
    // The length given is the true one, so the server can tell from the header alone that the body
    // is too large. Connection: close makes it end the connection after the answer, which is what
    // ends the read loop below.
    const std::string head = std::string("POST /signal.php?token=") + kToken +
                             " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: " +
                             std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
    boost::system::error_code ec;
    net::write(socket, net::buffer(head), ec);
    ASSERT_FALSE(ec) << ec.message();
    // This returns when the whole body has been handed over or the connection breaks. A server
    // that answered and closed at once would make it fail, so the server has to keep taking in the
    // body it refuses.
    net::write(socket, net::buffer(body), ec);
    ASSERT_FALSE(ec) << "the server cut the upload off: " << ec.message();
    std::string response;
    char chunk[4096];
    // Reads until an error, which includes the normal end of the connection. Bytes are appended
    // before the error is looked at, so the last part is not lost. A reset would end the loop as
    // well, which is why the text itself is checked afterwards.
    for (;;) {
        const std::size_t got = socket.read_some(net::buffer(chunk), ec);
        response.append(chunk, got);
        if (ec) break;
    }
    // The response must begin with the 413 status line; finding the number somewhere later would
    // not do.
    EXPECT_EQ(response.rfind("HTTP/1.1 413", 0), 0u) << response.substr(0, 200);
    EXPECT_NE(response.find("body_too_large"), std::string::npos);
}

}  // namespace
}  // namespace orvanta::server::test
