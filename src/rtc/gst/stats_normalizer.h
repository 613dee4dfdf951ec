#pragma once

#include "rtc/rtc_types.h"

#include <gst/gst.h>

#include <QList>

namespace orvanta::rtc::gst {

// Turns webrtcbin's statistics into browser-shaped reports: W3C type names and camelCase keys.
// ICE reports come from the agent instead: webrtcbin names the local and remote candidates the
// wrong way round, leaves "selected", "nominated" and "state" out of the pair, and reports no
// ICE (nor inbound RTP) at all on a connection that only receives.
class StatsNormalizer {
public:
    // `agentReports`: the selected pair, its candidates and inbound-rtp as the ICE agent and RTP
    // session see them; they replace webrtcbin's versions of those reports.
    static QList<StatsReport> normalize(const GstStructure* reply, const QList<StatsReport>& agentReports);

    // kebab-case -> camelCase ("bytes-received" -> "bytesReceived").
    static QString camelCase(const QString& key);
};

}  // namespace orvanta::rtc::gst
