#pragma once

#include "rtc/gst/peer_transport.h"
#include "rtc/rtc_types.h"

namespace orvanta::rtc::gst {

// A connection's ICE servers in what webrtcbin can take: the first STUN server (webrtcbin has
// room for one), every TURN URL with its user and credential percent-encoded, and the transport
// policy. Servers it cannot use are skipped with a log line.
IceServerConfig webrtcbinIceServers(const PeerConnectionConfig& configuration);

}  // namespace orvanta::rtc::gst
