#pragma once

// A signaling server of its own on a loopback port, the app services on a manual clock, and the
// scripted WebRTC layer: enough to run camera and viewer controllers against each other.

#include "core/clock.h"
#include "platform/preference_store.h"
#include "services/security/event_log_service.h"
#include "services/settings/settings_service.h"
#include "services/signaling/signaling_service.h"
#include "services/recording/local_recording_service.h"
#include "services/webrtc/webrtc_controller.h"
#include "support/controller_test_access.h"
#include "support/coro_test.h"
#include "support/loopback_signal_server.h"
#include "app/webrtc/fake_media_engine.h"

#include <gtest/gtest.h>

#include <array>

namespace orvanta::test {

class ControllerFixture : public ::testing::Test {
    // First member: it outlives everything that talks to it.
    LoopbackSignalServer _server{std::chrono::milliseconds(2000)};

protected:
    ControllerFixture() {
        settings = std::make_unique<SettingsService>(opener(), _server.config);
        eventLog = std::make_unique<EventLogService>(opener(), clock);
        runTask(settings->init());
        runTask(eventLog->init());
    }

    ~ControllerFixture() override {
        // As the session does: hang up, then dispose. Hanging up first leaves nothing of the
        // controller's signaling in flight that could outlive this fixture's clock and services.
        for (auto& c : controllers) {
            if (!c->disposed() && c->status() != MonitorStatus::idle) runTask(c->hangUp());
        }
        controllers.clear();
    }

    PreferenceStoreOpener opener() {
        return [this]() -> PreferenceStore& { return store; };
    }

    WebRtcController& make(DeviceRole role, std::optional<QString> name = std::nullopt) {
        ControllerServices services{clock, *settings, *eventLog, media, [this] { return armed; }};
        services.isMobile = [this] { return phoneProfile; };
        services.reportAlert = [this](std::optional<QString> label, AlertKind reason, QString pin) {
            alertReports.push_back({label.value_or(QString()), alertKindName(reason), pin});
        };
        services.frameRecorder = frameRecorder;
        if (makeLocalRecorder) services.makeLocalRecorder = makeLocalRecorder;
        controllers.push_back(std::make_unique<WebRtcController>(std::move(services), role, name));
        QObject::connect(controllers.back().get(), &WebRtcController::alertRaised, [this] { ++alertsRaised; });
        return *controllers.back();
    }

    // A bare station in the same room, for sending crafted messages and watching what arrives.
    std::unique_ptr<SignalingService> probe(DeviceRole role, const QString& room) {
        auto s = std::make_unique<SignalingService>(clock, *settings);
        s->addListener([this](const SignalingMessage& m) { received.push_back(m); });
        runTask(s->connect());
        runTask(s->joinRoom(role, room));
        return s;
    }

    std::vector<SignalingMessage> receivedOf(PeerSignalType type) const {
        std::vector<SignalingMessage> out;
        for (const auto& m : received)
            if (m.type == type) out.push_back(m);
        return out;
    }

    FakePeerConnection* pcOf(WebRtcController& c, const QString& peerId) {
        auto link = c.peer(peerId);
        return link ? static_cast<FakePeerConnection*>(link->pc()) : nullptr;
    }

    // Camera and viewer joined to one room, with the offer answered.
    void pair(WebRtcController& camera, WebRtcController& viewer) {
        runTask(camera.startSession());
        runTask(viewer.startSession(camera.pin()));
        ASSERT_TRUE(waitUntil([&] {
            auto link = camera.peer(ControllerTestAccess::signaling(viewer).peerId());
            return link && link->remoteDescriptionSet();
        })) << "the camera never got the viewer's answer";
    }

    // A camera and a viewer paired, with each side's connection to the other.
    struct Paired {
        WebRtcController& camera;
        WebRtcController& viewer;
        FakePeerConnection* cameraPc;
        FakePeerConnection* viewerPc;
    };
    Paired pairUp() {
        auto& camera = make(DeviceRole::baby);
        auto& viewer = make(DeviceRole::parent);
        pair(camera, viewer);
        return {camera, viewer, pcOf(camera, ControllerTestAccess::signaling(viewer).peerId()),
                pcOf(viewer, ControllerTestAccess::signaling(camera).peerId())};
    }

    ManualClock clock{1'734'000'000'000};
    MemoryPreferenceStore store;
    std::unique_ptr<SettingsService> settings;
    std::unique_ptr<EventLogService> eventLog;
    FakeMediaEngine media;
    bool armed = false;
    // The controllers run in the phone profile (hold-to-talk) rather than the desktop's.
    bool phoneProfile = false;
    // The desktop host's recorder given to viewers; none by default.
    FrameRecorder* frameRecorder = nullptr;
    // The camera's own recorder; the platform's by default.
    std::function<std::unique_ptr<LocalRecordingService>()> makeLocalRecorder;
    // Alerts the viewers made here announced (alertRaised), all together.
    int alertsRaised = 0;
    std::vector<SignalingMessage> received;
    // The camera's alert reports to the server: label, reason, PIN.
    std::vector<std::array<QString, 3>> alertReports;
    std::vector<std::unique_ptr<WebRtcController>> controllers;
};

}  // namespace orvanta::test
