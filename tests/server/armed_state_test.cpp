// Armed state per room, the devices that armed it, and the fan-out of alerts to the notifier.
#include "log_notifier.h"
#include "relay_fixture.h"
#include "server_log.h"

#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <mutex>

namespace orvanta::server::test {
namespace {

// Builds a set_armed request. Without a token the deviceToken key is left out altogether, while
// platform is sent either way, so a platform alone must not register a device.
Json setArmed(bool armed, const std::optional<std::string>& token = std::nullopt,
              const char* room = "123456") {
    Json body{{"action", "set_armed"}, {"roomId", room}, {"armed", armed}};
    if (token) body["deviceToken"] = *token;
    body["platform"] = "android";
    return body;
}
Json getArmed(const char* room = "123456") { return Json{{"action", "get_armed"}, {"roomId", room}}; }
// Builds an alert for the default room. A null label leaves the key out instead of sending a JSON
// null.
Json alert(const char* reason, const char* label = nullptr) {
    Json body{{"action", "motion_alert"}, {"roomId", "123456"}, {"reason", reason}};
    if (label) body["label"] = label;
    return body;
}

TEST_F(RelayTest, ArmedRoomAlertsTheDevicesThatArmedIt) {
    EXPECT_EQ(callJson(getArmed()), (Json{{"ok", true}, {"armed", false}}));
    // An alert for a room that is not armed is still answered normally, but it counts 0 devices
    // and the notifier is not called.
    EXPECT_EQ(callJson(alert("sound"))["notified"], 0);
    EXPECT_TRUE(notifier.alerts.empty());

    EXPECT_EQ(callJson(setArmed(true, "token-a")), (Json{{"ok", true}, {"armed", true}}));
    callJson(setArmed(true));  // a desktop viewer has no device token
    callJson(setArmed(true, "token-b"));
    EXPECT_EQ(callJson(getArmed())["armed"], true);
    EXPECT_EQ(callJson(getArmed("654321"))["armed"], false);

    // Three arming requests give two devices: the one without a token adds none, and arming an
    // armed room again keeps the devices it already has.
    EXPECT_EQ(callJson(alert("motion", "Nursery"))["notified"], 2);
    ASSERT_EQ(notifier.alerts.size(), 1u);
    const MotionAlert& sent = notifier.alerts[0];
    EXPECT_EQ(sent.roomId, "123456");
    EXPECT_EQ(sent.reason, "motion");
    EXPECT_EQ(sent.label, "Nursery");
    ASSERT_EQ(sent.devices.size(), 2u);
    EXPECT_EQ(sent.devices[0].token, "token-a");
    EXPECT_EQ(sent.devices[0].platform, "android");
    EXPECT_EQ(sent.devices[1].token, "token-b");

    // Disarming forgets the room and its devices.
    callJson(setArmed(false));
    EXPECT_EQ(callJson(getArmed())["armed"], false);
    EXPECT_EQ(callJson(alert("sound"))["notified"], 0);
    // The size is still 1 from the alert before, so the alert after disarming did not reach the
    // notifier.
    EXPECT_EQ(notifier.alerts.size(), 1u);
}

TEST_F(RelayTest, RoomKeepsItsMostRecentDevices) {
    limits.maxDevicesPerRoom = 2;
    callJson(setArmed(true, "first"));
    // Moving the clock between requests gives each device its own time of last use, which decides
    // who is dropped. With the start as second 0, first is heard at 0 and again at 2, second at 1,
    // and third at 3. With room for two, second is the oldest and goes.
    now += std::chrono::seconds(1);
    callJson(setArmed(true, "second"));
    now += std::chrono::seconds(1);
    callJson(setArmed(true, "first"));  // heard from again
    now += std::chrono::seconds(1);
    callJson(setArmed(true, "third"));
    callJson(alert("sound"));
    ASSERT_EQ(notifier.alerts.size(), 1u);
    std::vector<std::string> tokens;
    for (const auto& device : notifier.alerts[0].devices) tokens.push_back(device.token);
    EXPECT_EQ(tokens, (std::vector<std::string>{"first", "third"}));
}

TEST_F(RelayTest, IdleArmedRoomIsForgotten) {
    limits.armedIdleTtl = std::chrono::hours(24);
    callJson(setArmed(true, "token"));
    // The 23 hours stay below the 24 hour limit. The get_armed that follows restarts the idle
    // time, so after the next 23 hours the room is 46 hours past arming but just 23 past its last
    // use.
    advance(std::chrono::hours(23));
    EXPECT_EQ(callJson(getArmed())["armed"], true);  // asking counts as use
    advance(std::chrono::hours(23));
    EXPECT_EQ(relay().stats().armedRooms, 1u);
    advance(std::chrono::hours(2));
    // Now 25 hours have passed since get_armed, over the limit of 24. Reading stats in between
    // must not count as use, or the room would still be here.
    EXPECT_EQ(relay().stats().armedRooms, 0u);
}

TEST_F(RelayTest, ArmedRoomLimitRefusesNewRooms) {
    limits.maxArmedRooms = 1;
    EXPECT_EQ(call(setArmed(true, std::nullopt, "111111")).status, 200u);
    Reply full = call(setArmed(true, std::nullopt, "222222"));
    EXPECT_EQ(full.status, 503u);
    EXPECT_EQ(Json::parse(full.body)["error"], "server_full");
    // Disarming takes no place among the armed rooms, so it succeeds at the limit, even for the
    // room that was just refused.
    EXPECT_EQ(call(setArmed(false, std::nullopt, "222222")).status, 200u);
}

TEST_F(RelayTest, VerboseLogCountsReceivedAlertsPerReasonWhateverTheArmedState) {
    std::vector<std::string> lines;
    // The sink holds a reference to the local lines, so it has to be removed before this test
    // returns. It keeps debug lines alone, which leaves out whatever is logged at other levels.
    setLogSink([&](LogLevel level, std::string_view line) {
        if (level == LogLevel::debug) lines.emplace_back(line);
    });
    // Without --verbose nothing is counted aloud.
    callJson(alert("sound"));
    setLogLevel(LogLevel::debug);
    callJson(alert("sound"));  // room not armed: still received, still counted
    callJson(setArmed(true, "token-a"));
    callJson(alert("motion", "Nursery"));
    callJson(alert("sound"));
    EXPECT_EQ(call(alert("fire")).status, 400u);  // refused before it counts
    // Level and sink are set through free functions and outlast the test, so both are put back for
    // the tests that follow.
    setLogLevel(LogLevel::info);
    setLogSink(nullptr);

    std::vector<std::string> alertLines;
    for (const auto& line : lines) {
        // With a start position of 0, rfind can match at the beginning alone, so this tests for a
        // prefix.
        if (line.rfind("motion_alert", 0) == 0) alertLines.push_back(line);
    }
    // The counter runs per reason and also while nothing is logged: the first sound alert was
    // silent, so the first line already says 2. Motion has its own count and starts at 1, and the
    // next sound makes 3. The refused fire alert leaves no line.
    EXPECT_EQ(alertLines, (std::vector<std::string>{
                              "motion_alert room ****56 reason sound (2 received), 0 device(s) to alert",
                              "motion_alert room ****56 reason motion (1 received), 1 device(s) to alert",
                              "motion_alert room ****56 reason sound (3 received), 1 device(s) to alert",
                          }));
    // Four alerts were accepted, but two of them came before the room was armed and so did not
    // reach the notifier.
    EXPECT_EQ(notifier.alerts.size(), 2u);
}

// The armed state outlives the server: a restart that opens the same file answers get_armed as
// before and alerts the same devices; a disarmed room stays disarmed.
TEST_F(RelayTest, ArmedRoomsAndTheirDevicesSurviveARestart) {
    // The process id keeps test runs at the same time out of each other's folder. Anything left
    // there by an earlier process with the same id is removed first.
    const auto dir = std::filesystem::temp_directory_path() / ("orvanta-state-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    const std::string path = (dir / "nested" / "state.sqlite3").string();
    // Neither the folder nor its nested subfolder exists at this point, so opening the state has
    // to create the whole path.
    state = ArmedStateFile::open(path);
    callJson(setArmed(true, "token-a"));
    callJson(setArmed(true, "token-b", "654321"));
    callJson(setArmed(false, std::nullopt, "654321"));
    callJson(setArmed(true, std::nullopt, "111111"));

    restart();
    // The old state is released before the file is opened again. With the assignment alone, the
    // new one would be opened while the old one still existed.
    state.reset();
    state = ArmedStateFile::open(path);
    EXPECT_EQ(callJson(getArmed())["armed"], true);
    EXPECT_EQ(callJson(getArmed("654321"))["armed"], false);
    // This room was armed without a device token, so the armed state must be stored for itself and
    // not be derived from the stored devices.
    EXPECT_EQ(callJson(getArmed("111111"))["armed"], true);
    // One device is left to alert: token-b was registered in the other room, which was disarmed.
    EXPECT_EQ(callJson(alert("sound"))["notified"], 1);
    ASSERT_EQ(notifier.alerts.size(), 1u);
    EXPECT_EQ(notifier.alerts[0].devices.at(0).token, "token-a");
    EXPECT_EQ(notifier.alerts[0].devices.at(0).platform, "android");
    // Only its owner can read what holds device tokens.
    const auto perms = std::filesystem::status(path).permissions();
    // Masking keeps the group and others bits, and none may be set: mode 0600 passes, while 0644
    // would leave 0044 and fail.
    EXPECT_EQ(perms & (std::filesystem::perms::group_all | std::filesystem::perms::others_all),
              std::filesystem::perms::none);

    // A room idle for its whole time is forgotten, in the file too.
    advance(limits.armedIdleTtl + std::chrono::hours(1));
    restart();
    state.reset();
    state = ArmedStateFile::open(path);
    EXPECT_EQ(callJson(getArmed())["armed"], false);
    // The state is released before its folder is deleted, so the file is not removed while it is
    // in use.
    state.reset();
    std::filesystem::remove_all(dir);
}

// A server never starts on an empty state it was not given.
TEST(ArmedStateFileTest, AFileItCannotUseStopsTheStart) {
    const auto dir = std::filesystem::temp_directory_path() / ("orvanta-bad-state-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const auto garbage = (dir / "garbage.sqlite3").string();
    // The temporary stream is closed at the end of this statement, so all 8192 bytes are in the
    // file before it is opened as a state.
    std::ofstream(garbage) << std::string(8192, 'x');
    const auto foreign = (dir / "foreign.sqlite3").string();
    {
        // This makes a sound SQLite database whose one table belongs to something else. It must be
        // told apart from a damaged file, so the expected message differs.
        sqlite3* db = nullptr;
        sqlite3_open(foreign.c_str(), &db);
        sqlite3_exec(db, "CREATE TABLE photos (id INTEGER)", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
    // A plain file stands where the last case needs a folder, so that path can be neither opened
    // nor created.
    const auto file = (dir / "plain-file").string();
    std::ofstream(file) << "x";
    struct Case {
        std::string path;
        std::string says;
    };
    const Case cases[] = {
        {garbage, "damaged or not a database"},
        {foreign, "another program's database"},
        {dir.string(), "is a folder"},
        {file + "/state.sqlite3", "cannot open the state file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        try {
            // A return from open is itself the failure. For each case it has to throw, and the
            // message must name both the cause and the path.
            ArmedStateFile::open(c.path);
            ADD_FAILURE() << "opened";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.path), std::string::npos) << e.what();
        }
    }
    // The damaged file was not replaced by an empty state.
    EXPECT_EQ(std::filesystem::file_size(garbage), 8192u);
    std::filesystem::remove_all(dir);
}

TEST(LogNotifierTest, LogsAlertsWithoutDeviceTokens) {
    std::mutex mutex;
    std::vector<std::string> lines;
    // The sink locks because it may be called on another thread than the one that runs the test.
    setLogSink([&](LogLevel, std::string_view line) {
        std::lock_guard lock(mutex);
        lines.emplace_back(line);
    });
    LogNotifier notifier;
    const std::string token = "fcm-token-that-must-stay-secret";
    // The line break in the label would start a second log line with text chosen by the sender.
    // The notifier has to log it as one line.
    notifier.notify(MotionAlert{"123456", "motion", "Nursery\n[forged line]", {{token, "android"}}});
    setLogSink(nullptr);

    ASSERT_EQ(lines.size(), 1u);
    const std::string& line = lines[0];
    EXPECT_EQ(line.find(token), std::string::npos) << line;
    EXPECT_EQ(line.find("123456"), std::string::npos) << line;
    EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    EXPECT_NE(line.find("****56"), std::string::npos) << line;
    // The token's fingerprint stands in for the token, as ****56 does for the room number, so a
    // line can still be matched to a device without showing its token.
    EXPECT_NE(line.find(fingerprint(token)), std::string::npos) << line;
    EXPECT_NE(line.find("motion"), std::string::npos) << line;
}

}  // namespace
}  // namespace orvanta::server::test
