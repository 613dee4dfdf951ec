#pragma once

// A whole station in one object, for end-to-end tests and benchmarks: its own preferences,
// settings, event log, real media stack and controller, on real time.

#include "core/clock.h"
#include "platform/preference_store.h"
#include "services/security/event_log_service.h"
#include "services/settings/settings_service.h"
#include "services/webrtc/webrtc_controller.h"
#include "support/coro_test.h"

#include <rtc/media_engine.h>
#include <rtc/media_settings.h>

#include <memory>
#include <vector>

namespace orvanta::test {

// Test picture and tone, ICE on loopback only, nothing played.
inline rtc::MediaSettings syntheticLoopbackMedia() {
    rtc::MediaSettings m;
    m.syntheticSources = true;
    m.iceLocalAddresses = {QStringLiteral("127.0.0.1")};
    m.audioOutput = QStringLiteral("none");
    return m;
}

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
            if (statuses.empty() || statuses.back() != controller->status()) statuses.push_back(controller->status());
        });
    }
    ~Device() {
        if (controller->status() != MonitorStatus::idle) runTask(controller->hangUp());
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

}  // namespace orvanta::test
