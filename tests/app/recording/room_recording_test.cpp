// The room's recording as a station keeps it: the transitions from each state, and the camera's
// announcement of it, which viewers read back (tolerantly: a damaged field counts as absent).
#include "services/recording/room_recording.h"

#include <QDateTime>

#include <functional>
#include <ostream>

#include <gtest/gtest.h>

namespace orvanta::test {
namespace {

constexpr qint64 kNowMs = 1'800'000'000'000;
const QDateTime kNow = QDateTime::fromMSecsSinceEpoch(kNowMs);
QDateTime secondsAgo(int s) { return QDateTime::fromMSecsSinceEpoch(kNowMs - s * 1000); }

using Running = RoomRecording::Running;
using Idle = RoomRecording::Idle;

RecordingAnnouncement announced(bool active, RecordingSink sink, RecordingQuality quality = RecordingQuality::medium) {
    RecordingAnnouncement word;
    word.active = active;
    word.sink = sink;
    word.quality = quality;
    return word;
}

struct TransitionCase {
    const char* name;
    std::function<void(RoomRecording&)> steps;
    std::variant<Idle, Running> expected;
    std::optional<RecordingError> error;
};

void PrintTo(const TransitionCase& c, std::ostream* os) { *os << c.name; }

class RoomRecordingTransitions : public ::testing::TestWithParam<TransitionCase> {};

TEST_P(RoomRecordingTransitions, EndInTheExpectedState) {
    const auto& c = GetParam();
    RoomRecording room;
    c.steps(room);
    EXPECT_EQ(room.state(), c.expected);
    EXPECT_EQ(room.error(), c.error);
    // The readers agree with the state, whichever it is.
    if (const auto* running = std::get_if<Running>(&c.expected)) {
        EXPECT_TRUE(room.active());
        EXPECT_EQ(room.quality(), running->quality);
        EXPECT_EQ(room.sink(), running->sink);
        EXPECT_EQ(room.startedAt(), running->startedAt);
        EXPECT_EQ(room.segment(), running->segment);
        EXPECT_EQ(room.ownerPeerId(), running->ownerPeerId);
    } else {
        const auto& idle = std::get<Idle>(c.expected);
        EXPECT_FALSE(room.active());
        EXPECT_EQ(room.quality(), idle.quality);
        EXPECT_EQ(room.sink(), idle.sink);
        EXPECT_EQ(room.startedAt(), std::nullopt);
        EXPECT_EQ(room.segment(), 0);
        EXPECT_EQ(room.ownerPeerId(), std::nullopt);
        EXPECT_EQ(room.elapsedMs(kNowMs), 0);
    }
}

const RecordingError kBusy = RecordingError::of(RecordingErrorKind::busy);
const RecordingError kDiskFull = RecordingError::failure(QStringLiteral("Disk full"));
const QString kOther = QStringLiteral("viewer-2");

INSTANTIATE_TEST_SUITE_P(
    Cases, RoomRecordingTransitions,
    ::testing::Values(
        TransitionCase{"NothingHappened", [](RoomRecording&) {}, Idle{}, std::nullopt},
        TransitionCase{"AViewersChoiceIsKeptWhileIdle",
                       [](RoomRecording& r) { r.chosen(RecordingQuality::high, RecordingSink::parentLocal); },
                       Idle{RecordingQuality::high, RecordingSink::parentLocal}, std::nullopt},
        TransitionCase{"TheCameraStartsRecordingItself",
                       [](RoomRecording& r) { r.started(RecordingSink::baby, RecordingQuality::low, kNow); },
                       Running{RecordingQuality::low, RecordingSink::baby, kNow, 0, std::nullopt}, std::nullopt},
        TransitionCase{"TheCameraKeepsTheBooksOfAViewersRecording",
                       [](RoomRecording& r) {
                           r.started(RecordingSink::parentLocal, RecordingQuality::high, kNow, kOther);
                       },
                       Running{RecordingQuality::high, RecordingSink::parentLocal, kNow, 0, kOther}, std::nullopt},
        TransitionCase{"AStartBeginsAtSegmentZeroAfterAnEarlierRecording",
                       [](RoomRecording& r) {
                           r.started(RecordingSink::parentLocal, RecordingQuality::high, secondsAgo(90), kOther);
                           r.segmentAdvanced(4);
                           r.started(RecordingSink::baby, RecordingQuality::low, kNow);
                       },
                       Running{RecordingQuality::low, RecordingSink::baby, kNow, 0, std::nullopt}, std::nullopt},
        TransitionCase{"ASegmentAdvances",
                       [](RoomRecording& r) {
                           r.started(RecordingSink::parentLocal, RecordingQuality::medium, kNow);
                           r.segmentAdvanced(3);
                       },
                       Running{RecordingQuality::medium, RecordingSink::parentLocal, kNow, 3, std::nullopt},
                       std::nullopt},
        TransitionCase{"NoSegmentWhileIdle", [](RoomRecording& r) { r.segmentAdvanced(3); }, Idle{}, std::nullopt},
        TransitionCase{"AStopKeepsTheChoiceAndDropsWhatTheRecordingHad",
                       [](RoomRecording& r) {
                           r.started(RecordingSink::parentLocal, RecordingQuality::high, kNow, kOther);
                           r.segmentAdvanced(2);
                           r.stopped();
                       },
                       Idle{RecordingQuality::high, RecordingSink::parentLocal}, std::nullopt},
        TransitionCase{"TheCamerasStopAnnouncesItsOwnSink",
                       [](RoomRecording& r) {
                           r.started(RecordingSink::parentLocal, RecordingQuality::high, kNow, kOther);
                           r.stopped(RecordingSink::baby);
                       },
                       Idle{RecordingQuality::high, RecordingSink::baby}, std::nullopt},
        TransitionCase{"AStopLeavesTheErrorAsItIs",
                       [](RoomRecording& r) {
                           r.started(RecordingSink::baby, RecordingQuality::medium, kNow);
                           r.setError(kDiskFull);
                           r.stopped();
                       },
                       Idle{}, kDiskFull},
        TransitionCase{"AFailureEndsTheRecordingWithItsReason",
                       [](RoomRecording& r) {
                           r.started(RecordingSink::baby, RecordingQuality::low, kNow);
                           r.failed(kDiskFull);
                       },
                       Idle{RecordingQuality::low, RecordingSink::baby}, kDiskFull},
        TransitionCase{"ARefusalLeavesTheRecordingRunning",
                       [](RoomRecording& r) {
                           r.started(RecordingSink::baby, RecordingQuality::low, kNow);
                           r.setError(kBusy);
                       },
                       Running{RecordingQuality::low, RecordingSink::baby, kNow, 0, std::nullopt}, kBusy},
        TransitionCase{"AnErrorClears",
                       [](RoomRecording& r) {
                           r.failed(kDiskFull);
                           EXPECT_TRUE(r.errorCleared());
                           EXPECT_FALSE(r.errorCleared());
                       },
                       Idle{}, std::nullopt},
        TransitionCase{"TheCameraConfirmsThisViewersRecordingBeforeItsStartFinished",
                       [](RoomRecording& r) {
                           r.chosen(RecordingQuality::high, RecordingSink::parentLocal);
                           r.confirmedOwn();
                       },
                       Running{RecordingQuality::high, RecordingSink::parentLocal, std::nullopt, 0, std::nullopt},
                       std::nullopt},
        TransitionCase{"TheCamerasConfirmationKeepsARunningRecordingAsItIs",
                       [](RoomRecording& r) {
                           r.started(RecordingSink::parentLocal, RecordingQuality::low, secondsAgo(5));
                           r.segmentAdvanced(1);
                           r.confirmedOwn();
                       },
                       Running{RecordingQuality::low, RecordingSink::parentLocal, secondsAgo(5), 1, std::nullopt},
                       std::nullopt},
        TransitionCase{"AnotherViewersRecordingShowsFromWhenItWasHeardOf",
                       [](RoomRecording& r) { r.followedAnothers(kOther, kNow); },
                       Running{RecordingQuality::medium, RecordingSink::parentLocal, kNow, 0, kOther}, std::nullopt},
        TransitionCase{"AnotherViewersRecordingKeepsTheStartAlreadyKnown",
                       [](RoomRecording& r) {
                           r.followedAnothers(kOther, secondsAgo(30));
                           r.followedAnothers(kOther, kNow);
                       },
                       Running{RecordingQuality::medium, RecordingSink::parentLocal, secondsAgo(30), 0, kOther},
                       std::nullopt},
        TransitionCase{"ACameraRecordingHeardOfLateStartedWhenTheCameraSays",
                       [](RoomRecording& r) {
                           auto word = announced(true, RecordingSink::baby, RecordingQuality::high);
                           word.elapsedMs = 42'000;
                           r.appliedFromCamera(word, kNowMs);
                       },
                       Running{RecordingQuality::high, RecordingSink::baby, secondsAgo(42), 0, std::nullopt},
                       std::nullopt},
        TransitionCase{"ACameraRecordingWithAnElapsedTimeBelowZeroStartsNow",
                       [](RoomRecording& r) {
                           auto word = announced(true, RecordingSink::baby);
                           word.elapsedMs = -5;
                           r.appliedFromCamera(word, kNowMs);
                       },
                       Running{RecordingQuality::medium, RecordingSink::baby, kNow, 0, std::nullopt}, std::nullopt},
        TransitionCase{"ACameraRecordingAlreadyKnownKeepsItsStartAndSegment",
                       [](RoomRecording& r) {
                           auto word = announced(true, RecordingSink::baby);
                           word.elapsedMs = 10'000;
                           word.segment = 2;
                           r.appliedFromCamera(word, kNowMs);
                           word.elapsedMs = 99'000;
                           word.segment.reset();  // a word without a segment keeps the one known
                           r.appliedFromCamera(word, kNowMs);
                       },
                       Running{RecordingQuality::medium, RecordingSink::baby, secondsAgo(10), 2, std::nullopt},
                       std::nullopt},
        TransitionCase{"TheCamerasEndTakesItsChoiceAndItsReason",
                       [](RoomRecording& r) {
                           r.followedAnothers(kOther, kNow);
                           auto word = announced(false, RecordingSink::parentLocal, RecordingQuality::low);
                           word.ownerPeerId = kOther;  // an end names no owner that lasts
                           word.segment = 5;
                           word.error = kDiskFull;
                           r.appliedFromCamera(word, kNowMs);
                       },
                       Idle{RecordingQuality::low, RecordingSink::parentLocal}, kDiskFull},
        TransitionCase{"TheCamerasWordReplacesTheErrorShown",
                       [](RoomRecording& r) {
                           r.setError(kBusy);
                           r.appliedFromCamera(announced(false, RecordingSink::baby), kNowMs);
                       },
                       Idle{}, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// Each state as the camera announces it, read back by a viewer that knew nothing of it.
struct RoundTripCase {
    const char* name;
    std::function<void(RoomRecording&)> steps;
    // A viewer's recording kept in the camera's books is shown by the others from when they hear
    // of it (they follow it rather than take the camera's word whole), so its start does not travel.
    bool viewerRebuildsIt = true;
};

void PrintTo(const RoundTripCase& c, std::ostream* os) { *os << c.name; }

class RoomRecordingRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(RoomRecordingRoundTrip, TheAnnouncementCarriesTheState) {
    RoomRecording camera;
    GetParam().steps(camera);
    const Json wire = camera.encode(kNowMs);
    const auto word = RecordingAnnouncement::decode(Json::parse(wire.dump()));
    EXPECT_EQ(word.active, camera.active());
    EXPECT_EQ(word.quality, camera.quality());
    EXPECT_EQ(word.sink, camera.sink());
    EXPECT_EQ(word.elapsedMs, camera.elapsedMs(kNowMs));
    EXPECT_EQ(word.segment, camera.segment());
    EXPECT_EQ(word.ownerPeerId, camera.ownerPeerId());
    EXPECT_EQ(word.error, camera.error());
    EXPECT_FALSE(word.errorUnreadable);

    if (!GetParam().viewerRebuildsIt) return;
    RoomRecording viewer;
    viewer.appliedFromCamera(word, kNowMs);
    EXPECT_EQ(viewer.state(), camera.state());
    EXPECT_EQ(viewer.error(), camera.error());
    // And announced again, word for word.
    EXPECT_EQ(viewer.encode(kNowMs).dump(), wire.dump());
}

INSTANTIATE_TEST_SUITE_P(
    States, RoomRecordingRoundTrip,
    ::testing::Values(
        RoundTripCase{"Idle", [](RoomRecording&) {}},
        RoundTripCase{"IdleAfterAFailure",
                      [](RoomRecording& r) {
                          r.chosen(RecordingQuality::high, RecordingSink::baby);
                          r.failed(kDiskFull);
                      }},
        RoundTripCase{"IdleAfterAViewersRecording",
                      [](RoomRecording& r) {
                          r.started(RecordingSink::parentLocal, RecordingQuality::low, kNow, kOther);
                          r.stopped();
                      }},
        RoundTripCase{"RecordingItself",
                      [](RoomRecording& r) { r.started(RecordingSink::baby, RecordingQuality::low, secondsAgo(75)); }},
        RoundTripCase{"RecordingItselfAndRefusingAnother",
                      [](RoomRecording& r) {
                          r.started(RecordingSink::baby, RecordingQuality::high, secondsAgo(3));
                          r.setError(kBusy);
                      }},
        RoundTripCase{"KeepingTheBooksOfAViewersRecording",
                      [](RoomRecording& r) {
                          r.started(RecordingSink::parentLocal, RecordingQuality::medium, secondsAgo(8), kOther);
                      },
                      false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RoomRecordingWire, TheCamerasAnnouncementsWordForWord) {
    RoomRecording room;
    EXPECT_EQ(room.encode(kNowMs).dump(),
              R"({"active":false,"quality":"medium","sink":"baby","elapsedMs":0,"segment":0})");

    room.started(RecordingSink::baby, RecordingQuality::high, secondsAgo(12));
    EXPECT_EQ(room.encode(kNowMs).dump(),
              R"({"active":true,"quality":"high","sink":"baby","elapsedMs":12000,"segment":0})");

    room.started(RecordingSink::parentLocal, RecordingQuality::low, secondsAgo(3), kOther);
    room.setError(kBusy);
    EXPECT_EQ(room.encode(kNowMs).dump(),
              R"({"active":true,"quality":"low","sink":"parentLocal","elapsedMs":3000,"segment":0,)"
              R"("ownerPeerId":"viewer-2","error":"recording_busy"})");

    room.failed(kDiskFull);
    EXPECT_EQ(room.encode(kNowMs).dump(),
              R"({"active":false,"quality":"low","sink":"parentLocal","elapsedMs":0,"segment":0,"error":"Disk full"})");

    // A clock that went back shows no time below zero.
    room.started(RecordingSink::baby, RecordingQuality::medium, QDateTime::fromMSecsSinceEpoch(kNowMs + 5000));
    EXPECT_EQ(room.encode(kNowMs).value("elapsedMs", qint64(-1)), 0);
}

// Damaged or foreign payloads: nothing is refused, a field that cannot be read counts as absent
// (so an unreadable payload says "not recording", as an empty one does).
struct DecodeCase {
    const char* name;
    const char* json;
    std::function<void(const RecordingAnnouncement&)> check;
};

void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name << ' ' << c.json; }

class RoomRecordingDecode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(RoomRecordingDecode, ReadsWhatItCan) {
    GetParam().check(RecordingAnnouncement::decode(Json::parse(GetParam().json)));
}

void expectNothingSaid(const RecordingAnnouncement& w) {
    EXPECT_FALSE(w.active);
    EXPECT_EQ(w.quality, RecordingQuality::medium);
    EXPECT_EQ(w.sink, RecordingSink::baby);
    EXPECT_EQ(w.elapsedMs, std::nullopt);
    EXPECT_EQ(w.segment, std::nullopt);
    EXPECT_EQ(w.ownerPeerId, std::nullopt);
    EXPECT_EQ(w.error, std::nullopt);
    EXPECT_FALSE(w.errorUnreadable);
}

INSTANTIATE_TEST_SUITE_P(
    Payloads, RoomRecordingDecode,
    ::testing::Values(
        DecodeCase{"Empty", "{}", expectNothingSaid},
        DecodeCase{"NotAnObject", R"([true,"high"])", expectNothingSaid},
        DecodeCase{"AString", R"("recording")", expectNothingSaid},
        DecodeCase{"Null", "null", expectNothingSaid},
        DecodeCase{"FieldsOfTheWrongKind",
                   R"({"active":{},"quality":3,"sink":[],"elapsedMs":true,"segment":"3","ownerPeerId":7})",
                   expectNothingSaid},
        DecodeCase{"TolerantForms",
                   R"({"active":" TRUE ","quality":"high","sink":"parent_local","elapsedMs":" 1500 ","segment":2.7})",
                   [](const RecordingAnnouncement& w) {
                       EXPECT_TRUE(w.active);
                       EXPECT_EQ(w.quality, RecordingQuality::high);
                       EXPECT_EQ(w.sink, RecordingSink::parentLocal);
                       EXPECT_EQ(w.elapsedMs, 1500);
                       EXPECT_EQ(w.segment, 2);
                   }},
        DecodeCase{"ActiveAsOne", R"({"active":1})", [](const RecordingAnnouncement& w) { EXPECT_TRUE(w.active); }},
        DecodeCase{"AnUnknownQualityIsMedium", R"({"quality":"ultra"})",
                   [](const RecordingAnnouncement& w) { EXPECT_EQ(w.quality, RecordingQuality::medium); }},
        DecodeCase{"AnEmptyErrorSaysNone", R"({"error":""})",
                   [](const RecordingAnnouncement& w) {
                       EXPECT_EQ(w.error, std::nullopt);
                       EXPECT_FALSE(w.errorUnreadable);
                   }},
        DecodeCase{"AnErrorThatIsNoText", R"({"error":42})",
                   [](const RecordingAnnouncement& w) {
                       EXPECT_EQ(w.error, std::nullopt);
                       EXPECT_TRUE(w.errorUnreadable);
                   }},
        DecodeCase{"ANullErrorSaysNone", R"({"error":null})",
                   [](const RecordingAnnouncement& w) {
                       EXPECT_EQ(w.error, std::nullopt);
                       EXPECT_FALSE(w.errorUnreadable);
                   }},
        DecodeCase{"AnErrorCode", R"({"error":"recording_stop_failed"})",
                   [](const RecordingAnnouncement& w) {
                       EXPECT_EQ(w.error, RecordingError::of(RecordingErrorKind::stopFailed));
                   }},
        DecodeCase{"AFailureInItsOwnWords", R"({"error":"Disk full"})",
                   [](const RecordingAnnouncement& w) { EXPECT_EQ(w.error, kDiskFull); }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvanta::test
