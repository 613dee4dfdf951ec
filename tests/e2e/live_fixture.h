#pragma once

// Camera and viewer controllers with the real media stack (synthetic sources) paired through the
// real signaling server on a loopback port, on real time.

#include "core/clock.h"
#include "platform/preference_store.h"
#include "services/security/event_log_service.h"
#include "services/settings/settings_service.h"
#include "services/signaling/signaling_service.h"
#include "services/webrtc/webrtc_controller.h"
#include "support/coro_test.h"
#include "support/loopback_signal_server.h"

#include <rtc/media_engine.h>
#include <rtc/media_settings.h>

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <vector>

namespace orvanta::test {

// Real media needs real time; waits are generous for a loaded two-core machine and end as soon
// as the condition holds.
constexpr int kMediaWaitMs = 60'000;

// One device: its own preferences, settings, event log and media stack, and its controller.
struct Device {
    Device(const BuildConfig& config, VideoQuality quality, const rtc::MediaSettings& media, DeviceRole role) {
        settings = std::make_unique<SettingsService>(opener(), config);
        eventLog = std::make_unique<EventLogService>(opener(), RealClock::instance());
        runTask(settings->init());
        runTask(eventLog->init());
        runTask(settings->setVideoQuality(quality));
        engine = rtc::createMediaEngine(media);
        controller = std::make_unique<WebRtcController>(
            ControllerServices{RealClock::instance(), *settings, *eventLog, *engine}, role, QStringLiteral("Nursery"));
        // Every status the controller passes through, in order.
        QObject::connect(controller.get(), &Observable::changed, controller.get(), [this] {
            if (statuses.empty() || statuses.back() != controller->status) statuses.push_back(controller->status);
        });
    }
    ~Device() {
        if (controller->status != MonitorStatus::idle) runTask(controller->hangUp());
        controller->dispose();
        controller.reset();
        engine.reset();
    }
    PreferenceStoreOpener opener() {
        return [this]() -> PreferenceStore& { return store; };
    }
    WebRtcController& operator*() { return *controller; }
    WebRtcController* operator->() { return controller.get(); }

    MemoryPreferenceStore store;
    std::unique_ptr<SettingsService> settings;
    std::unique_ptr<EventLogService> eventLog;
    std::unique_ptr<rtc::MediaEngine> engine;
    std::unique_ptr<WebRtcController> controller;
    std::vector<MonitorStatus> statuses;
};

class LiveSessionFixture : public ::testing::Test {
    // First member: it outlives every device that talks to it.
    LoopbackSignalServer _server{std::chrono::milliseconds(5000)};

protected:
    static rtc::MediaSettings syntheticMedia() {
        rtc::MediaSettings m;
        m.syntheticSources = true;
        m.iceLocalAddresses = {QStringLiteral("127.0.0.1")};
        m.audioOutput = QStringLiteral("none");
        return m;
    }

    // Devices are hung up and disposed in reverse order of creation, before the server stops.
    ~LiveSessionFixture() override {
        while (!_devices.empty()) _devices.pop_back();
    }

    Device& device(DeviceRole role, VideoQuality quality, const rtc::MediaSettings& media = syntheticMedia()) {
        _devices.emplace_back(_server.config, quality, media, role);
        return _devices.back();
    }

    // A camera in session and a viewer joined to it, both connected and the viewer rendering.
    void pairAndWatch(Device& camera, Device& viewer) {
        if (camera->status == MonitorStatus::idle) {
            runTask(camera->initRenderers());
            runTask(camera->startSession());
            ASSERT_EQ(camera->status, MonitorStatus::waitingPeer);
        }
        runTask(viewer->initRenderers());
        runTask(viewer->startSession(camera->pin));
        ASSERT_TRUE(waitUntil([&] { return viewer->status == MonitorStatus::connected; }, kMediaWaitMs))
            << "viewer status " << monitorStatusName(viewer->status).toStdString();
        ASSERT_TRUE(waitUntil([&] { return camera->status == MonitorStatus::connected; }, kMediaWaitMs));
        ASSERT_TRUE(framesArrive(viewer, 10));
    }

    static bool framesArrive(Device& viewer, quint64 more) {
        const quint64 start = viewer->remoteRenderer.framesRendered();
        return waitUntil([&] { return viewer->remoteRenderer.framesRendered() >= start + more; }, kMediaWaitMs);
    }

private:
    std::deque<Device> _devices;
};

}  // namespace orvanta::test
