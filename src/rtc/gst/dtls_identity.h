#pragma once

#include <QByteArray>
#include <QString>

namespace orvanta::rtc::gst {

// A fresh self-signed DTLS identity: an ECDSA P-256 key and its certificate.
struct DtlsIdentity {
    QByteArray pem;       // certificate and key in one text, what GStreamer's DTLS elements take
    QString fingerprint;  // "AB:CD:..." SHA-256 of the certificate
};

// One identity per transport.
//
// GStreamer gives every DTLS element of a process one shared certificate unless told
// otherwise. A transport rebuilt for an ICE restart must present a new one: a browser that sees
// the same fingerprint keeps its old DTLS session and never answers the new transport's
// handshake. webrtcbin cannot write the fingerprint of such a certificate itself (it hashes the
// key's text with the certificate's), so the transport's descriptions carry `fingerprint`.
// Throws RtcError when OpenSSL fails.
DtlsIdentity makeDtlsIdentity();

// "AB:CD:..." SHA-256 of the first certificate in `pem`; empty when there is none.
QString certificateFingerprint(const QByteArray& pem);

}  // namespace orvanta::rtc::gst
