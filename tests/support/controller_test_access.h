#pragma once

// The tests' way into a controller: what the product reaches only from inside it (its signaling
// client, its peer links, this computer's recorder, the entry point of incoming messages), and
// the states a test starts from, which the product changes only through its own operations.

#include "services/webrtc/webrtc_controller.h"

#include <memory>
#include <utility>
#include <vector>

namespace orvanta {

class ControllerTestAccess {
public:
    static SignalingService& signaling(WebRtcController& c) { return *c._signaling; }
    static const std::vector<std::pair<QString, std::shared_ptr<PeerLink>>>& peers(
        const WebRtcController& c) {
        return c._peers;
    }
    static ParentLocalRecordingService& parentRecorder(WebRtcController& c) {
        return *c._parentRecorder;
    }
    // Hands `message` to the controller as if its signaling client had received it.
    static QCoro::Task<> onSignal(WebRtcController& c, SignalingMessage message) {
        return c._onSignal(std::move(message));
    }

    static void setStatus(WebRtcController& c, MonitorStatus status) { c._setStatus(status); }
    static void clearIcePath(WebRtcController& c) { c._icePath.clear(); }
    static void setCameraControls(WebRtcController& c, bool torch, BabyDisplayMode mode,
                                  bool front) {
        c._torchOn = torch;
        c._displayMode = mode;
        c._frontCamera = front;
    }
};

}  // namespace orvanta
