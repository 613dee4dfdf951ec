// Remote camera controls and talk-back when things overlap or come late: a viewer that joins after
// the camera's torch, lens or screen changed, a request that could not be sent, and hold-to-talk
// presses and releases that arrive while the microphone is still being opened.

#include "app/webrtc/controller_fixture.h"
#include "core/lifetime.h"

#include <rtc/media_stream.h>
#include <rtc/media_stream_track.h>

#include <algorithm>

using namespace orvanta;
using namespace orvanta::test;

using CameraControlsStateTest = ControllerFixture;

TEST_F(CameraControlsStateTest, AViewerThatJoinsLaterIsToldTheTorchLensAndScreenAsTheyAre) {
    struct Case {
        const char* name;
        bool torch;
        BabyDisplayMode mode;
        bool front;
    };
    const Case cases[] = {
        {"torch lit, night light, front lens", true, BabyDisplayMode::nightLight, true},
        {"dark screen on the front lens", false, BabyDisplayMode::black, true},
        {"torch lit on the back lens", true, BabyDisplayMode::normal, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto& camera = make(DeviceRole::baby);
        runTask(camera.startSession());
        // The lens first: switching it puts the torch out.
        if (c.front) runTask(camera.switchCamera());
        if (c.torch) runTask(camera.setTorch(true));
        runTask(camera.setDisplayMode(c.mode));
        ASSERT_EQ(camera.torchOn(), c.torch);
        ASSERT_EQ(camera.frontCamera(), c.front);

        auto& viewer = make(DeviceRole::parent);
        runTask(viewer.startSession(camera.pin()));
        EXPECT_TRUE(waitUntil([&] {
            return viewer.torchOn() == c.torch && viewer.displayMode() == c.mode &&
                   viewer.frontCamera() == c.front;
        })) << "viewer shows torch "
            << viewer.torchOn() << ", mode "
            << babyDisplayModeName(viewer.displayMode()).toStdString() << ", front "
            << viewer.frontCamera();
        runTask(viewer.hangUp());
        runTask(camera.hangUp());
    }
}

TEST_F(CameraControlsStateTest, ARequestThatCouldNotBeSentTakesItsChangeBack) {
    struct Case {
        const char* name;
        std::function<QCoro::Task<>(WebRtcController&)> request;
        std::function<bool(const WebRtcController&)> showsRequest;
    };
    const Case cases[] = {
        {"torch on", [](WebRtcController& v) { return v.setTorch(true); },
         [](const WebRtcController& v) { return v.torchOn(); }},
        {"night light",
         [](WebRtcController& v) { return v.setDisplayMode(BabyDisplayMode::nightLight); },
         [](const WebRtcController& v) { return v.displayMode() == BabyDisplayMode::nightLight; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto& viewer = make(DeviceRole::parent);
        runTask(viewer.startSession(QStringLiteral("111111")));
        // Sent: shown at once, and kept until the camera says otherwise.
        runTask(c.request(viewer));
        EXPECT_TRUE(c.showsRequest(viewer));
        runTask(viewer.hangUp());
        ASSERT_FALSE(c.showsRequest(viewer));

        // Not sent (signaling lost): the button goes back, and the caller hears why.
        runTask(viewer.startSession(QStringLiteral("111111")));
        runTask(ControllerTestAccess::signaling(viewer).disconnect());
        EXPECT_THROW(runTask(c.request(viewer)), AppError);
        EXPECT_FALSE(c.showsRequest(viewer));
        runTask(viewer.hangUp());
    }
}

using TalkBackOrderTest = ControllerFixture;

// A press waits for the microphone to open and for the renegotiation that adds it; releases and
// presses that arrive meanwhile are applied after it, in order, and the last one stays.
TEST_F(TalkBackOrderTest, OverlappingPressesAndReleasesEndAsTheLastOneAsked) {
    phoneProfile = true;
    struct Case {
        const char* name;
        std::vector<bool> presses;  // true: pressed, false: released
        bool talking;
    };
    const Case cases[] = {
        {"press, release", {true, false}, false},
        {"press, release, press", {true, false, true}, true},
        {"press, press, release", {true, true, false}, false},
        {"press, release, press, release", {true, false, true, false}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto& camera = make(DeviceRole::baby);
        auto& viewer = make(DeviceRole::parent);
        runTask(camera.startSession());
        // The microphone could not be opened for the answer: the first talk opens it and adds it
        // to the connection with an offer of its own.
        media.failCapture = true;
        runTask(viewer.startSession(camera.pin()));
        ASSERT_TRUE(waitUntil([&] {
            auto link = camera.peer(ControllerTestAccess::signaling(viewer).peerId());
            return link && link->remoteDescriptionSet();
        }));
        media.failCapture = false;
        ASSERT_FALSE(viewer.parentMicStream());
        auto* viewerPc = pcOf(viewer, ControllerTestAccess::signaling(camera).peerId());
        ASSERT_TRUE(viewerPc);
        const int offersBefore = viewerPc->offerOptions.size();

        Pending<> micOpens;
        media.captureGate = [micOpens]() -> QCoro::Task<> {
            Pending<> opened = micOpens;
            co_await opened;
        };
        std::vector<QCoro::Task<>> changes;
        for (bool on : c.presses) changes.push_back(viewer.setPushToTalk(on));
        EXPECT_FALSE(viewer.pushToTalkActive());
        micOpens.resolve({});
        ASSERT_TRUE(waitUntil([&] {
            return std::all_of(changes.begin(), changes.end(),
                               [](const auto& t) { return t.isReady(); });
        }));
        media.captureGate = nullptr;

        EXPECT_EQ(viewer.pushToTalkActive(), c.talking);
        ASSERT_TRUE(viewer.parentMicStream());
        for (const auto& track : viewer.parentMicStream()->audioTracks())
            EXPECT_EQ(track->microphoneMuted(), !c.talking);
        EXPECT_EQ(media.microphoneMuted(), !c.talking);
        EXPECT_EQ(viewerPc->offerOptions.size(), offersBefore + 1)
            << "the microphone is added once";
        runTask(viewer.hangUp());
        runTask(camera.hangUp());
    }
}
