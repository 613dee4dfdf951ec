#pragma once

// The viewer's window on the offscreen platform, against the real signaling server on a loopback
// port and the scripted WebRTC layer, with the steps a user takes.

#include "app/webrtc/fake_media_engine.h"
#include "app_context.h"
#include "core/clock.h"
#include "l10n/app_localizations.h"
#include "orvanta_app.h"
#include "platform/app_platform.h"
#include "platform/desktop_bus.h"
#include "platform/preference_store.h"
#include "providers/session_provider.h"
#include "screens/camera_grid.h"
#include "screens/pairing_screen.h"
#include "screens/parent_monitor_screen.h"
#include "screens/role_selection_screen.h"
#include "services/security/security_mode_service.h"
#include "platform/secret_store.h"
#include "services/session/remembered_cameras.h"
#include "services/settings/connection_settings.h"
#include "services/settings/settings_service.h"
#include "services/signaling/signaling_service.h"
#include "services/webrtc/webrtc_controller.h"
#include "support/controller_test_access.h"
#include "support/coro_test.h"
#include "support/loopback_signal_server.h"
#include "widgets/connection_status_chip.h"
#include "widgets/monitor_video.h"
#include "widgets/navigation_stack.h"
#include "widgets/snack_bar.h"

#include <rtc/media_stream.h>

#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <QApplication>

#include <gtest/gtest.h>

namespace orvanta::test {

class NoWakeLock final : public WakeLock {
public:
    void acquire(const QString&) override { _held = true; }
    void release() override { _held = false; }
    bool held() const override { return _held; }

private:
    bool _held = false;
};

class RecordingNotifier final : public SystemNotifier {
public:
    void notify(const QString& title, const QString& body) override { shown.push_back(title + " | " + body); }
    std::vector<QString> shown;
};

class ViewerScreensTest : public ::testing::Test {
    // First member: it outlives everything that talks to it.
    LoopbackSignalServer _server{std::chrono::milliseconds(2000)};

protected:
    ViewerScreensTest() { runTask(context.init()); }

    ~ViewerScreensTest() override {
        app.reset();
        if (camera) {
            runTask(camera->hangUp());
            camera->dispose();
            camera.reset();
        }
        // Controllers the session let go are deleted from the event loop; they go while the
        // media layer and the services they use are still here.
        waitMs(50);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // `own`: a context of the test's own (a window started again), else the fixture's.
    void open(const AppLocalizations& l10n, AppContext* own = nullptr) {
        OrvantaApp::Environment environment{&media, nullptr, &wakeLock, &notifier};
        // A computer without a camera of its own, whatever this machine has.
        environment.captureDevices = [] { return QStringList(); };
        environment.platform = platform;
        app = std::make_unique<OrvantaApp>(own ? *own : context, l10n, environment);
        app->resize(480, 720);
        app->show();
    }

    template <typename Screen>
    Screen* top() {
        return qobject_cast<Screen*>(app->navigator().top());
    }

    template <typename Screen>
    Screen* waitForTop(int timeoutMs = 10000) {
        waitUntil([&] { return top<Screen>() != nullptr; }, timeoutMs);
        return top<Screen>();
    }

    // The viewer's pairing screen, reached through its role card.
    PairingScreen* openPairing() {
        auto* card = top<RoleSelectionScreen>()->findChild<QPushButton*>(QStringLiteral("role_parent"));
        if (!card) return nullptr;
        QTest::mouseClick(card, Qt::LeftButton);
        return waitForTop<PairingScreen>();
    }

    // Types the PIN and name into the open pairing screen and presses the button.
    void submitPin(PairingScreen* pairing, const QString& pin, const QString& name) {
        QTest::keyClicks(pairing->findChild<QLineEdit*>(QStringLiteral("pinField")), pin);
        QTest::keyClicks(pairing->findChild<QLineEdit*>(QStringLiteral("nameField")), name);
        QTest::mouseClick(pairing->findChild<QPushButton*>(QStringLiteral("mainButton")), Qt::LeftButton);
    }

    // The viewer's connection to the camera once the camera's offer is answered; null if never.
    FakePeerConnection* answeredLink(WebRtcController& viewer) {
        rtc::PeerConnection* link = nullptr;
        waitUntil([&] {
            auto peer = viewer.peer(ControllerTestAccess::signaling(*camera).peerId());
            link = peer && peer->remoteDescriptionSet() ? peer->pc() : nullptr;
            return link != nullptr;
        });
        return static_cast<FakePeerConnection*>(link);
    }

    // A camera station in its own room, as another device would run it.
    QString startCamera() {
        ControllerServices services{clock, context.settings(), context.eventLog(), media};
        services.isMobile = [] { return true; };
        camera = std::make_unique<WebRtcController>(std::move(services), DeviceRole::baby);
        runTask(camera->startSession());
        return camera->pin().value_or(QString());
    }

    ManualClock clock{1'734'000'000'000};
    MemoryPreferenceStore store;
    AppContext context{clock, [this]() -> PreferenceStore& { return store; }, _server.config};
    FakeMediaEngine media;
    NoWakeLock wakeLock;
    RecordingNotifier notifier;
    // The profile the next window opens with; the desktop unless a test says.
    AppPlatform platform;
    std::unique_ptr<WebRtcController> camera;
    std::unique_ptr<OrvantaApp> app;

    // Pairs the window with the camera by PIN and brings the link up with a live picture; gives
    // the monitor and the picture's track.
    struct Paired {
        ParentMonitorScreen* monitor = nullptr;
        WebRtcController* viewer = nullptr;
        FakePeerConnection* link = nullptr;
        std::shared_ptr<FakeTrack> video;
    };
    Paired pairWithCamera(const QString& name = QStringLiteral("Nursery")) {
        Paired out;
        const QString cameraPin = camera ? camera->pin().value_or(QString()) : startCamera();
        auto* pairing = openPairing();
        if (!pairing) return out;
        submitPin(pairing, cameraPin, name);
        out.monitor = waitForTop<ParentMonitorScreen>();
        if (!out.monitor) return out;
        out.viewer = app->session().parentControllers().front();
        out.link = answeredLink(*out.viewer);
        if (!out.link) return out;
        out.video = std::make_shared<FakeTrack>(QStringLiteral("remote-video"), rtc::MediaStreamTrack::Kind::Video);
        auto stream = std::make_shared<rtc::MediaStream>(QStringLiteral("remote"));
        stream->addTrack(out.video);
        Q_EMIT out.link->track(rtc::TrackEvent{nullptr, out.video, {stream}});
        out.link->setIce(rtc::IceConnectionState::Connected);
        waitUntil([&] { return out.viewer->status() == MonitorStatus::connected; });
        return out;
    }

    // The open top-level window of that object name (a chooser, a dialog), or null.
    template <typename W = QWidget>
    static W* openWindow(const QString& objectName) {
        for (auto* w : QApplication::topLevelWidgets())
            if (w->objectName() == objectName && w->isVisible()) return qobject_cast<W*>(w);
        return nullptr;
    }
    template <typename W = QWidget>
    static W* waitForWindow(const QString& objectName, int timeoutMs = 5000) {
        waitUntil([&] { return openWindow<W>(objectName) != nullptr; }, timeoutMs);
        return openWindow<W>(objectName);
    }
};

}  // namespace orvanta::test
