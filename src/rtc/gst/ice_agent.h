#pragma once

#include "rtc/gst/gst_ptr.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

// libnice's agent.h is kept out of this header; its types are only named here.
typedef struct _NiceAgent NiceAgent;
typedef struct _NiceCandidate NiceCandidate;

namespace orvanta::rtc::gst {

using NiceAgentRef = std::unique_ptr<NiceAgent, GObjectUnref>;

// The libnice agent inside a webrtcbin (its "ice-agent" object's "agent"); null when there is
// none. webrtcbin keeps its own reference; this one is ours.
NiceAgentRef niceAgentOf(GstElement* webrtc);

// The pair ICE selected for the transport's one stream (max-bundle; webrtcbin numbers streams
// from 1), component 1. The candidates are the agent's, valid while it is not changed.
struct SelectedPair {
    guint stream = 0;
    NiceCandidate* local = nullptr;
    NiceCandidate* remote = nullptr;
};
std::optional<SelectedPair> selectedPair(NiceAgent* agent);

// Restricts gathering to these local addresses (tests: loopback only). Unparsable ones are skipped.
void restrictToAddresses(NiceAgent* agent, const QStringList& addresses);

}  // namespace orvanta::rtc::gst
