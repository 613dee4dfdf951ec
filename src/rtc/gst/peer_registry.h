#pragma once

#include <QList>

namespace orvanta::rtc::gst {

class GstPeerConnection;

// The open peer connections of one engine (main thread). Shared with the connections so that
// neither has to outlive the other.
class PeerRegistry {
public:
    void add(GstPeerConnection* pc) { _connections.append(pc); }
    void remove(GstPeerConnection* pc) { _connections.removeAll(pc); }
    const QList<GstPeerConnection*>& connections() const { return _connections; }

private:
    QList<GstPeerConnection*> _connections;
};

}  // namespace orvanta::rtc::gst
