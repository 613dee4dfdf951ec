// Recording through the controllers: a viewer records on this computer while the camera keeps
// the books, another viewer is refused, and the errors a viewer shows clear themselves.
#include "app/recording/scripted_frame_recorder.h"
#include "app/webrtc/controller_fixture.h"
#include "services/recording/parent_local_recording_service.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <optional>

namespace orvanta::test {
namespace {

using rtc::IceConnectionState;

// Answers as the desktop host's recorder does, writing a file that grows per frame.
void serveRecorder(ScriptedFrameRecorder& recorder, QString& path) {
    auto frames = std::make_shared<std::int64_t>(0);
    recorder.onStart = [&path, frames](const QString&, const FrameRecordingSettings& settings) {
        path = settings.path;
        *frames = 0;
        QFile(path).open(QIODevice::WriteOnly);
        return FrameRecordingStarted{};
    };
    recorder.onFrame = [&path, frames](const QString&, const QImage&) {
        QFile f(path);
        f.open(QIODevice::Append);
        f.write(QByteArray(2048, 'x'));
        return FrameRecordingProgress{++*frames, false};
    };
    recorder.onStop = [](const QString&) { return FrameRecordingStopped{}; };
}

class ControllerRecordingTest : public ControllerFixture {
protected:
    // A connected camera and viewer whose picture is live.
    Paired liveLink() {
        auto p = pairUp();
        auto video = std::make_shared<FakeTrack>(QStringLiteral("remote-video"), rtc::MediaStreamTrack::Kind::Video);
        QImage image(8, 8, QImage::Format_RGB32);
        image.fill(Qt::gray);
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        video->frame = png;
        auto stream = std::make_shared<rtc::MediaStream>(QStringLiteral("remote"));
        stream->addTrack(video);
        Q_EMIT p.viewerPc->track(rtc::TrackEvent{nullptr, video, {stream}});
        p.cameraPc->setIce(IceConnectionState::Connected);
        p.viewerPc->setIce(IceConnectionState::Connected);
        return p;
    }

    ScriptedFrameRecorder hostRecorder;
    QString hostPath;
    QTemporaryDir dir;
};

TEST_F(ControllerRecordingTest, AViewerRecordsHereWhileTheCameraKeepsTheBooksAndRefusesOthers) {
    frameRecorder = &hostRecorder;
    serveRecorder(hostRecorder, hostPath);
    auto p = liveLink();
    QSignalSpy saved(&p.viewer, &WebRtcController::recordingSaved);

    ASSERT_TRUE(runTask(p.viewer.setRecording(true, RecordingQuality::high, RecordingSink::parentLocal, dir.path())));
    EXPECT_TRUE(p.viewer.isRecording());
    EXPECT_EQ(p.viewer.recordingSink(), RecordingSink::parentLocal);
    ASSERT_TRUE(waitUntil([&] { return p.camera.isRecording(); })) << "the camera learns of it";
    EXPECT_EQ(p.camera.recordingSink(), RecordingSink::parentLocal);

    // Another viewer asks to record on its computer: refused, told alone.
    auto other = probe(DeviceRole::parent, *p.camera.pin());
    SignalingMessage ask;
    ask.type = PeerSignalType::recordingParentLocal;
    ask.roomId = *p.camera.pin();
    ask.fromRole = QStringLiteral("parent");
    ask.toPeerId = ControllerTestAccess::signaling(p.camera).peerId();
    ask.payload = Json{{"active", true}, {"sink", "parentLocal"}, {"quality", "low"}};
    runTask(other->send(ask));
    ASSERT_TRUE(waitUntil([&] {
        for (const auto& m : receivedOf(PeerSignalType::recording))
            if (m.payloadString("error") == QStringLiteral("recording_busy")) return true;
        return false;
    }));
    EXPECT_EQ(p.camera.recordingSink(), RecordingSink::parentLocal);
    EXPECT_TRUE(p.viewer.isRecording()) << "the refusal is not this viewer's business";

    ASSERT_TRUE(runTask(p.viewer.setRecording(false)));
    EXPECT_FALSE(p.viewer.isRecording());
    ASSERT_EQ(saved.count(), 1);
    EXPECT_EQ(saved.at(0).at(0).toString(), hostPath);
    EXPECT_TRUE(QFile::exists(hostPath));
    ASSERT_TRUE(waitUntil([&] { return !p.camera.isRecording(); }));
}

TEST_F(ControllerRecordingTest, AViewersRecordingErrorsClearThemselvesAfterEightSeconds) {
    struct Case {
        const char* name;
        bool live;          // a connected link with a picture
        bool host;          // a desktop recorder in this program
        RecordingSink sink;
        QString folder;
        QString error;
    };
    const Case cases[] = {
        {"no camera yet", false, true, RecordingSink::baby, {}, QStringLiteral("baby_not_connected")},
        {"no folder", true, true, RecordingSink::parentLocal, QStringLiteral("  "), QStringLiteral("No save folder selected")},
        {"no desktop recorder", true, false, RecordingSink::parentLocal, QStringLiteral("/tmp"),
         QStringLiteral("Desktop recorder unavailable")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        frameRecorder = c.host ? &hostRecorder : nullptr;
        serveRecorder(hostRecorder, hostPath);
        WebRtcController* viewer = nullptr;
        if (c.live) {
            viewer = &liveLink().viewer;
        } else {
            viewer = &make(DeviceRole::parent);
        }
        auto started = std::make_shared<std::optional<bool>>();
        auto setting = [](WebRtcController* v, Case k, auto out) -> QCoro::Task<> {
            *out = co_await v->setRecording(true, RecordingQuality::low, k.sink, k.folder);
        };
        setting(viewer, c, started);
        // The attempts wait on the clock between them.
        for (int i = 0; i < 50 && !started->has_value(); ++i) {
            clock.advance(50);
            QCoreApplication::processEvents();
        }
        ASSERT_TRUE(started->has_value());
        EXPECT_FALSE(**started);
        EXPECT_EQ(viewer->recordingError(), RecordingError::fromWire(c.error));
        EXPECT_FALSE(viewer->isRecording());
        // (A paired camera's own state messages may replace a viewer's error meanwhile: only the
        // lone viewer shows that nothing else clears it early.)
        clock.advance(7'000);
        if (!c.live) {
            EXPECT_EQ(viewer->recordingError(), RecordingError::fromWire(c.error));
        }
        clock.advance(1'000);
        EXPECT_FALSE(viewer->recordingError().has_value());
    }
}

}  // namespace
}  // namespace orvanta::test

namespace orvanta::test {
namespace {

// The camera's own recorder, counted.
class CountingRecorder final : public LocalRecordingService {
public:
    explicit CountingRecorder(int& starts) : _starts(starts) {}
    QCoro::Task<> start(std::shared_ptr<rtc::MediaStreamTrack>, std::shared_ptr<rtc::MediaStreamTrack>, int) override {
        ++_starts;
        co_return;
    }
    QCoro::Task<> stop() override { co_return; }

private:
    int& _starts;
};

class CameraRecordingBooksTest : public ControllerFixture {
protected:
    CameraRecordingBooksTest() {
        makeLocalRecorder = [this] { return std::make_unique<CountingRecorder>(recorderStarts); };
    }

    // A viewer station in the camera's room that keeps what reaches it.
    struct Viewer {
        std::unique_ptr<SignalingService> station;
        std::vector<SignalingMessage> got;
    };
    std::unique_ptr<Viewer> viewer(WebRtcController& camera) {
        auto v = std::make_unique<Viewer>();
        v->station = probe(DeviceRole::parent, *camera.pin());
        v->station->addListener([raw = v.get()](const SignalingMessage& m) { raw->got.push_back(m); });
        // The camera greets a new viewer with an offer and the room's recording state.
        EXPECT_TRUE(waitUntil([&] { return stateMessages(*v) > 0; }));
        return v;
    }
    // Asks the camera to record on itself (`onCamera`) or on the asking viewer's computer.
    void ask(Viewer& from, WebRtcController& camera, bool onCamera) {
        SignalingMessage m;
        m.type = onCamera ? PeerSignalType::recording : PeerSignalType::recordingParentLocal;
        m.roomId = *camera.pin();
        m.fromRole = QStringLiteral("parent");
        m.toPeerId = ControllerTestAccess::signaling(camera).peerId();
        m.payload = Json{{"active", true}, {"sink", onCamera ? "baby" : "parentLocal"}, {"quality", "low"}};
        runTask(from.station->send(m));
    }
    static int busyReplies(const Viewer& v) {
        int n = 0;
        for (const auto& m : v.got)
            if (m.type == PeerSignalType::recording && m.payloadString("error") == QStringLiteral("recording_busy")) ++n;
        return n;
    }
    static int activeStates(const Viewer& v) {
        return static_cast<int>(std::count_if(v.got.begin(), v.got.end(), [](const SignalingMessage& m) {
            return m.type == PeerSignalType::recording && m.payloadIsTrue("active");
        }));
    }
    static int stateMessages(const Viewer& v) {
        return static_cast<int>(std::count_if(v.got.begin(), v.got.end(),
                                              [](const SignalingMessage& m) { return m.type == PeerSignalType::recording; }));
    }

    int recorderStarts = 0;
};

// Two viewers and one camera: whoever records first keeps the recording; a second recording is
// refused as busy, and a repeated request changes nothing.
TEST_F(CameraRecordingBooksTest, TheFirstRecordingKeepsTheRoomAndASecondIsBusy) {
    struct Case {
        const char* name;
        bool firstOnCamera;
        bool secondFromOwner;
        bool secondOnCamera;
        bool busy;
        RecordingSink sink;
        int cameraStarts;
    };
    const Case cases[] = {
        {"camera records, other viewer asks for its computer", true, false, false, true, RecordingSink::baby, 1},
        {"camera records, other viewer asks the camera too", true, false, true, false, RecordingSink::baby, 1},
        {"viewer records, other viewer asks the camera", false, false, true, true, RecordingSink::parentLocal, 0},
        {"viewer records, other viewer asks for its computer", false, false, false, true, RecordingSink::parentLocal, 0},
        {"viewer records and asks again", false, true, false, false, RecordingSink::parentLocal, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        recorderStarts = 0;
        auto& camera = make(DeviceRole::baby);
        runTask(camera.startSession());
        auto first = viewer(camera);
        auto second = viewer(camera);
        ask(*first, camera, c.firstOnCamera);
        // Both viewers have heard the room's recording start before the second request.
        ASSERT_TRUE(waitUntil([&] { return camera.isRecording() && activeStates(*first) > 0 && activeStates(*second) > 0; }));
        const auto owner = first->station->peerId();
        Viewer& asker = c.secondFromOwner ? *first : *second;
        const int before = stateMessages(asker);
        ask(asker, camera, c.secondOnCamera);
        ASSERT_TRUE(waitUntil([&] { return stateMessages(asker) > before; })) << "every request is answered";
        EXPECT_EQ(busyReplies(asker), c.busy ? 1 : 0);
        EXPECT_TRUE(camera.isRecording());
        EXPECT_EQ(camera.recordingSink(), c.sink);
        EXPECT_EQ(recorderStarts, c.cameraStarts);
        if (c.sink == RecordingSink::parentLocal) {
            const auto last = asker.got.back().payloadString("ownerPeerId");
            EXPECT_EQ(last, owner) << "the books stay with the first viewer";
        }
        runTask(camera.hangUp());
    }
}

// A camera recording itself tells the room its elapsed time again every 15 s, never at 0.
TEST_F(CameraRecordingBooksTest, ACameraRecordingItselfReannouncesEveryFifteenSeconds) {
    auto& camera = make(DeviceRole::baby);
    runTask(camera.startSession());
    auto v = viewer(camera);
    ask(*v, camera, true);
    ASSERT_TRUE(waitUntil([&] { return activeStates(*v) >= 1; })) << stateMessages(*v);
    waitMs(300);
    ASSERT_EQ(activeStates(*v), 1);
    for (int second = 1; second <= 31; ++second) {
        clock.advance(1'000);
        // Real time passes too: the stations' polls are held by the server in real time and
        // bounded on this clock.
        waitMs(300);
        const int expected = 1 + second / 15;
        ASSERT_TRUE(waitUntil([&] { return activeStates(*v) >= expected; })) << "at " << second << " s";
    }
    std::vector<qint64> announced;
    for (const auto& m : v->got) {
        if (m.type == PeerSignalType::recording && m.payloadIsTrue("active"))
            announced.push_back(m.payload->value("elapsedMs", qint64(-1)));
    }
    EXPECT_EQ(announced, (std::vector<qint64>{0, 15'000, 30'000}));
}

}  // namespace
}  // namespace orvanta::test

namespace orvanta::test {
namespace {

// The camera's own recorder, whose recording fails on demand and which notes what it follows.
class ScriptedCameraRecorder final : public LocalRecordingService {
public:
    QCoro::Task<> start(std::shared_ptr<rtc::MediaStreamTrack> video, std::shared_ptr<rtc::MediaStreamTrack>, int) override {
        recordedVideo = std::move(video);
        running = true;
        co_return;
    }
    QCoro::Task<> stop() override {
        running = false;
        co_return;
    }
    void followCapture(std::shared_ptr<rtc::MediaStreamTrack> video, std::shared_ptr<rtc::MediaStreamTrack>) override {
        if (running) recordedVideo = std::move(video);
    }
    void fail(const QString& reason) { reportFailure(reason); }

    bool running = false;
    std::shared_ptr<rtc::MediaStreamTrack> recordedVideo;
};

// The desktop host's recorder, failing where a test says: frames after `framesBeforeFull` meet a
// full disk; the start of segment `failingStart` (from 0) is refused.
struct FailingHost {
    explicit FailingHost(ScriptedFrameRecorder& recorder) {
        recorder.onStart = [this](const QString&, const FrameRecordingSettings& settings) {
            if (starts++ == failingStart) {
                throw FrameRecorderError(FrameRecorderError::Kind::startFailed,
                                         QStringLiteral("Could not create the file: Read-only file system"));
            }
            path = settings.path;
            frames = 0;
            return FrameRecordingStarted{};
        };
        recorder.onFrame = [this](const QString&, const QImage&) {
            if (accepted >= framesBeforeFull) {
                ++refused;
                throw FrameRecorderError(FrameRecorderError::Kind::writeFailed,
                                         QStringLiteral("Writing the file failed: No space left on device"));
            }
            ++accepted;
            QFile f(path);
            f.open(QIODevice::Append);
            f.write(QByteArray(2048, 'x'));
            return FrameRecordingProgress{++frames, false};
        };
        recorder.onStop = [this](const QString&) { return FrameRecordingStopped{frames, false, std::nullopt}; };
    }
    int framesBeforeFull = 1'000'000;
    int failingStart = -1;
    int starts = 0;
    int accepted = 0;
    int refused = 0;
    std::int64_t frames = 0;
    QString path;
};

class RecordingFailureTest : public ControllerRecordingTest {
protected:
    RecordingFailureTest() {
        makeLocalRecorder = [this] {
            auto recorder = std::make_unique<ScriptedCameraRecorder>();
            recorders.push_back(recorder.get());
            return recorder;
        };
    }
    // Moves the clock in small steps until `done` (the recorders pump and rotate on it).
    bool advanceUntil(const std::function<bool()>& done, qint64 limitMs = 30'000) {
        for (qint64 t = 0; t < limitMs && !done(); t += 50) {
            clock.advance(50);
            QCoreApplication::processEvents();
        }
        return waitUntil(done);
    }

    ~RecordingFailureTest() override {
        // Before the host and its recorder go: a recording a failed check left running is
        // finished through them.
        for (auto& c : controllers)
            if (!c->disposed() && c->status() != MonitorStatus::idle) runTask(c->hangUp());
    }

    // The camera's recorder: pairUp makes the camera first.
    ScriptedCameraRecorder& cameraRecorder() { return *recorders.front(); }
    std::vector<ScriptedCameraRecorder*> recorders;  // of every controller made, in order
    std::optional<FailingHost> host;  // the recorder's script while a case runs
};

// A recording that cannot go on stops showing as running at once, on every station of the room,
// each with the reason: this computer's disk is full, its next segment cannot begin, or the
// camera's own recorder fails.
TEST_F(RecordingFailureTest, ARecordingThatCannotGoOnEndsEverywhereWithItsReason) {
    struct Case {
        const char* name;
        RecordingSink sink;
        int framesBeforeFull;
        int failingStart;
        const char* reason;
    };
    const Case cases[] = {
        {"this computer's disk fills up", RecordingSink::parentLocal, 5, -1,
         "Writing the file failed: No space left on device"},
        {"the next segment cannot begin", RecordingSink::parentLocal, 1'000'000, 1,
         "Could not create the file: Read-only file system"},
        {"the camera's recorder fails", RecordingSink::baby, 0, -1, "Could not write: No space left on device"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        host.emplace(hostRecorder);
        host->framesBeforeFull = c.framesBeforeFull;
        host->failingStart = c.failingStart;
        frameRecorder = &hostRecorder;
        recorders.clear();
        auto p = liveLink();
        auto other = probe(DeviceRole::parent, *p.camera.pin());
        ControllerTestAccess::parentRecorder(p.viewer).setSegmentMs(2'000);

        if (c.sink == RecordingSink::parentLocal) {
            ASSERT_TRUE(runTask(p.viewer.setRecording(true, RecordingQuality::low, c.sink, dir.path())));
        } else {
            runTask(p.viewer.setRecording(true, RecordingQuality::low, c.sink));
        }
        ASSERT_TRUE(waitUntil([&] { return p.camera.isRecording() && p.viewer.isRecording(); }));
        if (c.sink == RecordingSink::baby) cameraRecorder().fail(QString::fromUtf8(c.reason));

        const QString reason = QString::fromUtf8(c.reason);
        // The viewer's recorder pumps and rotates on the clock; the room hears of it over the
        // network, in real time (the requests' time-outs run on the clock too).
        ASSERT_TRUE(advanceUntil([&] {
            return c.sink == RecordingSink::baby ||
                   !ControllerTestAccess::parentRecorder(p.viewer).active();
        }));
        ASSERT_TRUE(waitUntil([&] { return !p.viewer.isRecording() && !p.camera.isRecording(); }));
        EXPECT_EQ(p.camera.recordingError(), RecordingError::failure(reason));
        EXPECT_EQ(p.viewer.recordingError(), RecordingError::failure(reason));
        ASSERT_TRUE(waitUntil([&] {
            for (const auto& m : receivedOf(PeerSignalType::recording))
                if (!m.payloadIsTrue("active") && m.payloadString("error") == reason) return true;
            return false;
        })) << "the rest of the room hears it";
        if (c.sink == RecordingSink::parentLocal) {
            EXPECT_FALSE(ControllerTestAccess::parentRecorder(p.viewer).active());
            const int refused = host->refused;
            clock.advance(5'000);
            QCoreApplication::processEvents();
            EXPECT_EQ(host->refused, refused) << "nothing is pumped into a file that takes nothing";
        } else {
            EXPECT_FALSE(cameraRecorder().running) << "the camera's recorder was stopped";
        }
        runTask(p.viewer.hangUp());
        runTask(p.camera.hangUp());
        received.clear();
    }
}

// The viewer's request to stop the camera's recording does not reach the camera: the camera
// records on, so the viewer still shows the recording, with the reason it did not stop.
TEST_F(RecordingFailureTest, AStopRequestThatDoesNotReachTheCameraSaysSo) {
    auto p = liveLink();
    runTask(p.viewer.setRecording(true, RecordingQuality::low, RecordingSink::baby));
    ASSERT_TRUE(waitUntil([&] { return p.viewer.isRecording(); }));
    runTask(ControllerTestAccess::signaling(p.viewer).disconnect());

    bool stopped = true;
    EXPECT_NO_THROW(stopped = runTask(p.viewer.setRecording(false)));
    EXPECT_FALSE(stopped);
    EXPECT_EQ(p.viewer.recordingError(), RecordingError::of(RecordingErrorKind::stopFailed));
    EXPECT_TRUE(p.viewer.isRecording());
    EXPECT_TRUE(p.camera.isRecording());
}

// The camera's picture is lost while it records itself and opened again: the recording goes on
// from the new capture, without a stop in between.
TEST_F(RecordingFailureTest, ACameraRecordingFollowsTheCaptureOpenedAgain) {
    auto p = liveLink();
    ASSERT_TRUE(runTask(p.camera.setRecording(true, RecordingQuality::low)));
    ASSERT_TRUE(p.camera.isRecording());
    const auto original = p.camera.localStream()->videoTracks().first();
    EXPECT_EQ(cameraRecorder().recordedVideo, original);

    media.lastVideoTrack()->fail(QStringLiteral("synthetic camera: device lost"));
    clock.advance(WebRtcController::kCaptureRetryMs);
    ASSERT_TRUE(waitUntil([&] { return !p.camera.captureLost().has_value(); }));
    const auto fresh = p.camera.localStream()->videoTracks().first();
    ASSERT_NE(fresh, original);
    EXPECT_EQ(cameraRecorder().recordedVideo, fresh);
    EXPECT_TRUE(cameraRecorder().running);
    EXPECT_TRUE(p.camera.isRecording());
    EXPECT_FALSE(p.camera.recordingError().has_value());
}

}  // namespace
}  // namespace orvanta::test
