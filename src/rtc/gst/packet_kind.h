#pragma once

#include <cstddef>
#include <cstdint>

namespace orvanta::rtc::gst {

// What one datagram on a WebRTC transport carries, told by its first bytes as every endpoint
// demultiplexes them (RFC 7983; RTP and RTCP apart by the payload type byte, RFC 5761). The
// header of SRTP and SRTCP is not encrypted, so this works on what arrives from the network.
enum class PacketKind { Stun, Dtls, Rtp, Rtcp, Other };

inline PacketKind packetKind(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return PacketKind::Other;
    const std::uint8_t first = data[0];
    if (first <= 3) return PacketKind::Stun;
    if (first >= 20 && first <= 63) return PacketKind::Dtls;
    if (first >= 128 && first <= 191) {
        if (size < 2) return PacketKind::Other;
        return data[1] >= 192 && data[1] <= 223 ? PacketKind::Rtcp : PacketKind::Rtp;
    }
    return PacketKind::Other;
}

// Whether a packet shows the peer's media path making progress: RTP itself, or the DTLS
// handshake that comes before any. RTCP alone does not: a peer whose capture died still sends
// its reports.
inline bool isMediaProgress(PacketKind kind) { return kind == PacketKind::Rtp || kind == PacketKind::Dtls; }

}  // namespace orvanta::rtc::gst
