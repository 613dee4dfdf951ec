#pragma once

// The app's window on a manual clock and an in-memory store, with the real signaling server on a
// loopback port and the scripted WebRTC layer: enough for the monitor's widgets, choosers and
// sheets, and for viewer controllers that drive them.

#include "app/webrtc/fake_media_engine.h"
#include "app_context.h"
#include "core/clock.h"
#include "l10n/app_localizations.h"
#include "orvanta_app.h"
#include "platform/app_platform.h"
#include "platform/preference_store.h"
#include "services/webrtc/webrtc_controller.h"
#include "support/coro_test.h"
#include "support/loopback_signal_server.h"

#include <QApplication>
#include <QCoreApplication>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace orvanta::test {

class MonitorFixture : public ::testing::Test {
    // First member: it outlives everything that talks to it.
    LoopbackSignalServer _server{std::chrono::milliseconds(2000)};

protected:
    MonitorFixture() { runTask(context.init()); }

    ~MonitorFixture() override {
        app.reset();
        for (auto& c : controllers) {
            if (!c->disposed() && c->status() != MonitorStatus::idle) runTask(c->hangUp());
            c->dispose();
        }
        controllers.clear();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // The window in `l10n`'s language, `width` x `height`.
    OrvantaApp& open(const AppLocalizations& l10n, int width = 480, int height = 720) {
        OrvantaApp::Environment environment{&media};
        environment.platform = platform;
        app = std::make_unique<OrvantaApp>(context, l10n, environment);
        app->resize(width, height);
        app->show();
        return *app;
    }

    // A viewer's link to a camera that has not answered (nothing started).
    WebRtcController& viewer() {
        ControllerServices services{clock, context.settings(), context.eventLog(), media};
        controllers.push_back(std::make_unique<WebRtcController>(std::move(services), DeviceRole::parent));
        return *controllers.back();
    }

    // The open (visible) top-level window of that object name, or null.
    static QWidget* openWindow(const QString& objectName) {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == objectName && w->isVisible()) return w;
        return nullptr;
    }

    ManualClock clock{1'734'000'000'000};
    MemoryPreferenceStore store;
    AppContext context{clock, [this]() -> PreferenceStore& { return store; }, _server.config};
    FakeMediaEngine media;
    // The profile the next window opens with; the desktop unless a test says.
    AppPlatform platform;
    std::vector<std::unique_ptr<WebRtcController>> controllers;
    std::unique_ptr<OrvantaApp> app;
};

}  // namespace orvanta::test
