#include "core/clock.h"
#include "platform/preference_store.h"
#include "services/security/event_log_service.h"
#include "services/settings/settings_service.h"
#include "services/signaling/signaling_service.h"
#include "services/webrtc/webrtc_controller.h"
#include "support/coro_test.h"

#include <rtc/media_engine.h>
#include <rtc/media_stream.h>
#include <rtc/media_stream_track.h>

#include <signal_server.h>

#include <gtest/gtest.h>

using namespace orvanta;
using orvanta::test::runTask;
using orvanta::test::waitUntil;

namespace {

// Real media needs real time; waits are generous for a loaded two-core machine and end as soon
// as the condition holds.
constexpr int kMediaWaitMs = 60'000;

// One device: its own preferences, settings, event log and media stack.
struct Device {
    Device(const BuildConfig& config, VideoQuality quality) {
        settings = std::make_unique<SettingsService>(opener(), config);
        eventLog = std::make_unique<EventLogService>(opener(), RealClock::instance());
        runTask(settings->init());
        runTask(eventLog->init());
        runTask(settings->setVideoQuality(quality));
        rtc::MediaSettings m;
        m.syntheticSources = true;
        m.iceLocalAddresses = {QStringLiteral("127.0.0.1")};
        m.audioOutput = QStringLiteral("none");
        media = rtc::createMediaEngine(m);
    }
    PreferenceStoreOpener opener() {
        return [this]() -> PreferenceStore& { return store; };
    }
    std::unique_ptr<WebRtcController> controller(DeviceRole role) {
        return std::make_unique<WebRtcController>(
            ControllerServices{RealClock::instance(), *settings, *eventLog, *media}, role, QStringLiteral("Nursery"));
    }

    MemoryPreferenceStore store;
    std::unique_ptr<SettingsService> settings;
    std::unique_ptr<EventLogService> eventLog;
    std::unique_ptr<rtc::MediaEngine> media;
};

class LiveSessionTest : public ::testing::Test {
protected:
    LiveSessionTest() {
        server::ServerOptions options;
        options.token = "e2etoken0000000";
        options.pollHold = std::chrono::milliseconds(5000);
        options.limits.joinInterval = std::chrono::milliseconds(0);
        _server = std::make_unique<server::SignalServer>(options);
        const auto port = _server->start();
        config.signalingBase = QStringLiteral("http://127.0.0.1:%1/signal.php").arg(port);
        config.signalingToken = QString::fromStdString(options.token);
    }
    ~LiveSessionTest() override {
        for (auto* c : _started) {
            if (c->status != MonitorStatus::idle) runTask(c->hangUp());
            c->dispose();
        }
        _server->stop();
    }
    void track(WebRtcController& c) { _started.push_back(&c); }

    BuildConfig config;

private:
    std::unique_ptr<server::SignalServer> _server;
    std::vector<WebRtcController*> _started;
};

bool framesArrive(WebRtcController& viewer, quint64 more) {
    const quint64 start = viewer.remoteRenderer.framesRendered();
    return waitUntil([&] { return viewer.remoteRenderer.framesRendered() >= start + more; }, kMediaWaitMs);
}

}  // namespace

TEST_F(LiveSessionTest, CameraServesTwoViewersEachAtItsOwnQuality) {
    Device cameraDevice(config, VideoQuality::high);
    Device firstDevice(config, VideoQuality::high);
    Device secondDevice(config, VideoQuality::low);
    auto camera = cameraDevice.controller(DeviceRole::baby);
    auto first = firstDevice.controller(DeviceRole::parent);
    auto second = secondDevice.controller(DeviceRole::parent);
    track(*camera);
    track(*first);
    track(*second);

    runTask(camera->initRenderers());
    runTask(camera->startSession());
    ASSERT_EQ(camera->status, MonitorStatus::waitingPeer);
    runTask(first->initRenderers());
    runTask(first->startSession(camera->pin));

    ASSERT_TRUE(waitUntil([&] { return first->status == MonitorStatus::connected; }, kMediaWaitMs))
        << "viewer status " << monitorStatusName(first->status).toStdString();
    ASSERT_TRUE(waitUntil([&] { return camera->status == MonitorStatus::connected; }, kMediaWaitMs));
    ASSERT_TRUE(framesArrive(*first, 10));
    EXPECT_EQ(first->remoteRenderer.frameSize(), QSize(1280, 720));
    ASSERT_TRUE(waitUntil([&] { return !first->icePath.isEmpty(); }, kMediaWaitMs));
    EXPECT_EQ(first->icePath, QStringLiteral("LAN"));
    EXPECT_EQ(camera->connectedParents(), 1);

    // A second viewer, asking for low, joins without disturbing the first.
    runTask(second->initRenderers());
    runTask(second->startSession(camera->pin));
    ASSERT_TRUE(waitUntil([&] { return second->status == MonitorStatus::connected; }, kMediaWaitMs));
    ASSERT_TRUE(waitUntil([&] { return second->remoteRenderer.frameSize() == QSize(640, 360); }, kMediaWaitMs))
        << "second viewer sees " << second->remoteRenderer.frameSize().width() << "x"
        << second->remoteRenderer.frameSize().height();
    EXPECT_TRUE(framesArrive(*first, 10));
    EXPECT_EQ(first->remoteRenderer.frameSize(), QSize(1280, 720));
    EXPECT_EQ(first->status, MonitorStatus::connected);
    ASSERT_TRUE(waitUntil([&] { return camera->connectedParents() == 2; }, kMediaWaitMs));

    // The camera leaves: both viewers go back to waiting in the room.
    runTask(camera->hangUp());
    EXPECT_TRUE(waitUntil([&] { return first->status == MonitorStatus::waitingPeer; }, kMediaWaitMs));
    EXPECT_TRUE(waitUntil([&] { return second->status == MonitorStatus::waitingPeer; }, kMediaWaitMs));
}
