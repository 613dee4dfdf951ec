#pragma once

// Camera and viewer controllers with the real media stack (synthetic sources) paired through the
// real signaling server on a loopback port, on real time.

#include "services/signaling/signaling_service.h"
#include "support/controller_test_access.h"
#include "support/coro_test.h"
#include "support/live_device.h"
#include "support/loopback_signal_server.h"

#include <gtest/gtest.h>

#include <deque>

namespace orvanta::test {

// Real media needs real time; waits are generous for a loaded two-core machine and end as soon
// as the condition holds.
constexpr int kMediaWaitMs = 60'000;

class LiveSessionFixture : public ::testing::Test {
    // First member: it outlives every device that talks to it.
    LoopbackSignalServer _server{std::chrono::milliseconds(5000)};

protected:
    static rtc::MediaSettings syntheticMedia() { return syntheticLoopbackMedia(); }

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
        if (camera->status() == MonitorStatus::idle) {
            runTask(camera->startSession());
            ASSERT_EQ(camera->status(), MonitorStatus::waitingPeer);
        }
        runTask(viewer->startSession(camera->pin()));
        ASSERT_TRUE(waitUntil([&] { return viewer->status() == MonitorStatus::connected; }, kMediaWaitMs))
            << "viewer status " << monitorStatusName(viewer->status()).toStdString();
        ASSERT_TRUE(waitUntil([&] { return camera->status() == MonitorStatus::connected; }, kMediaWaitMs));
        ASSERT_TRUE(framesArrive(viewer, 10));
    }

    static bool framesArrive(Device& viewer, quint64 more) {
        const quint64 start = viewer->remoteRenderer().framesRendered();
        return waitUntil([&] { return viewer->remoteRenderer().framesRendered() >= start + more; }, kMediaWaitMs);
    }

private:
    std::deque<Device> _devices;
};

}  // namespace orvanta::test
