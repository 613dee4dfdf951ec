#pragma once

#include "rtc/gst/peer_transport.h"

#include <QVariantMap>

namespace orvanta::rtc::gst {

// Reads a browser-style configuration map into what webrtcbin can take: the first STUN server
// (webrtcbin has room for one), every TURN URL with its user and credential percent-encoded,
// and the transport policy. Entries it cannot use are skipped with a log line.
IceServerConfig parseIceConfiguration(const QVariantMap& configuration);

}  // namespace orvanta::rtc::gst
