#pragma once

#include <QList>
#include <QMap>
#include <QString>

namespace orvanta::rtc::gst {

// What the connection needs to know of a session description, read once.
struct SdpMedia {
    int index = 0;
    QString kind;       // "audio", "video", or another media name
    QString mid;
    QString direction;  // "sendrecv", "sendonly", "recvonly", "inactive"
    QString streamId;   // from a=msid (or an ssrc msid), empty when absent
    QString trackId;
    QString iceUfrag;
    bool rejected = false;            // port 0 without bundle-only
    QMap<QString, int> payloadTypes;  // upper-case encoding name -> first payload type

    // Whether the writer of the description sends audio or video on this m-line.
    bool sendsMedia() const;
};

struct SdpInfo {
    QString iceUfrag;  // session level, or the first media's
    QList<SdpMedia> media;

    // Throws RtcError on text that is not SDP.
    static SdpInfo parse(const QString& sdp);
    const SdpMedia* byMid(const QString& mid) const;
    // Whether the side that wrote this description sends audio or video on some m-line.
    bool peerSendsMedia() const;

    // Renames the mids of the m-sections (by index) and the BUNDLE group to `mids`.
    static QString withMids(const QString& sdp, const QStringList& mids);

    // Adds "a=msid:<stream> <track>" to the m-sections given by index that have none.
    // webrtcbin writes an msid only into a=ssrc lines, and only once media has flowed through
    // the send pad, so without this a track's stream would depend on timing.
    static QString withMsid(const QString& sdp, const QMap<int, QPair<QString, QString>>& msidByMline);

    // Sets every a=fingerprint line to `fingerprint` ("sha-256 AB:CD:...").
    static QString withFingerprint(const QString& sdp, const QString& fingerprint);
};

}  // namespace orvanta::rtc::gst
