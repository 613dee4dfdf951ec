#pragma once

#include "rtc/rtc_types.h"

#include <QList>

namespace orvanta::rtc::gst {

// Remote candidates wait until the transport has both descriptions. webrtcbin leaves its ICE
// agent controlling on a remote offer and makes it controlled only when the answer is set
// locally, and libnice keeps the role of checks already running: candidates applied between the
// two would have an answering transport check as the controlling side, like its peer, and the
// role conflict costs seconds. One gate per transport. Main thread.
class RemoteCandidateGate {
public:
    // Each call returns the candidates to hand to the transport now, in arrival order.
    QList<IceCandidate> localDescriptionApplied();
    QList<IceCandidate> remoteDescriptionApplied();
    QList<IceCandidate> add(IceCandidate candidate);

    bool isOpen() const { return _local && _remote; }
    qsizetype held() const { return _held.size(); }

private:
    QList<IceCandidate> release();

    bool _local = false;
    bool _remote = false;
    QList<IceCandidate> _held;
};

}  // namespace orvanta::rtc::gst
