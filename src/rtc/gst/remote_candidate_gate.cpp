/*
 * Queues candidates and lets them out once both descriptions are applied; the flags are never
 * cleared, so later candidates pass straight through add().
 */
#include "rtc/gst/remote_candidate_gate.h"

#include <utility>

namespace orvanta::rtc::gst {

QList<IceCandidate> RemoteCandidateGate::localDescriptionApplied() {
    _local = true;
    return release();
}

QList<IceCandidate> RemoteCandidateGate::remoteDescriptionApplied() {
    _remote = true;
    return release();
}

QList<IceCandidate> RemoteCandidateGate::add(IceCandidate candidate) {
    _held.append(std::move(candidate));
    return release();
}

QList<IceCandidate> RemoteCandidateGate::release() {
    if (!isOpen()) return {};
    // Leaves the queue empty, so no candidate is returned twice.
    return std::exchange(_held, {});
}

}  // namespace orvanta::rtc::gst
