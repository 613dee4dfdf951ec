#pragma once

#include "rtc/rtc_types.h"

#include <gst/gst.h>

#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace orvanta::rtc::gst {

// The statistics a browser reports and webrtcbin lacks or gets wrong, read from what lies under
// a webrtcbin. `now` is the reports' time stamp (ms since the Unix epoch).

// The selected candidate pair with its two candidates, from the ICE agent. webrtcbin reports
// none on a connection that only receives and names the candidates the wrong way round. A
// peer-reflexive candidate that matches a signalled one is reported with the signalled type.
// `packetsReceived` goes into the pair. Empty before a pair is selected.
QList<StatsReport> selectedPairReports(GstElement* webrtc, quint64 packetsReceived, double now);

// "inbound-rtp" per remote source, from the RTP session's own bookkeeping; an audio source
// whose sound is decoded here gets the "audioLevel" `levelOf` gives for its SSRC.
using SsrcLevel = std::function<std::optional<double>(quint32 ssrc)>;
QList<StatsReport> inboundRtpReports(GstElement* webrtc, const SsrcLevel& levelOf, double now);

// "certificate" reports: ours (its SHA-256 fingerprint), and the one the peer presented in the
// DTLS handshake once there was one.
QList<StatsReport> certificateReports(GstElement* webrtc, const QString& ownFingerprint, double now);

}  // namespace orvanta::rtc::gst
