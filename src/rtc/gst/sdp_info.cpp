/*
 * Reads a session description through GStreamer's SDP parser into plain Qt values, and edits
 * descriptions as text. The editing functions do not go through the parser: they split the text at
 * its own line ending, change or insert single lines and join it again, so other lines keep their
 * wording and order. Both halves number m-sections from 0 in order of appearance, so an index
 * taken from a parsed description fits the editors.
 */
#include "rtc/gst/sdp_info.h"

#include "rtc/gst/gst_ptr.h"
#include "rtc/rtc_error.h"

#include <algorithm>

namespace orvanta::rtc::gst {

SdpInfo SdpInfo::parse(const QString& sdp) {
    GstSDPMessage* raw = nullptr;
    gst_sdp_message_new(&raw);
    SdpMessageRef message(raw);
    const QByteArray text = sdp.toUtf8();
    // Blank text and a description without any m-line are refused too, so a returned SdpInfo has
    // at least one media entry.
    if (text.trimmed().isEmpty() ||
        gst_sdp_message_parse_buffer(reinterpret_cast<const guint8*>(text.constData()), static_cast<guint>(text.size()),
                                     message.get()) != GST_SDP_OK ||
        gst_sdp_message_medias_len(message.get()) == 0) {
        throw RtcError("Malformed session description");
    }
    SdpInfo info;
    info.iceUfrag = QString::fromUtf8(gst_sdp_message_get_attribute_val(message.get(), "ice-ufrag"));
    for (guint i = 0; i < gst_sdp_message_medias_len(message.get()); ++i) {
        const GstSDPMedia* m = gst_sdp_message_get_media(message.get(), i);
        SdpMedia media;
        media.index = static_cast<int>(i);
        media.kind = QString::fromUtf8(gst_sdp_media_get_media(m));
        media.mid = QString::fromUtf8(gst_sdp_media_get_attribute_val(m, "mid"));
        media.iceUfrag = QString::fromUtf8(gst_sdp_media_get_attribute_val(m, "ice-ufrag"));
        // In a bundle, port 0 with a=bundle-only marks a section that shares another's transport,
        // not a refused one.
        media.rejected = gst_sdp_media_get_port(m) == 0 && !gst_sdp_media_get_attribute_val(m, "bundle-only");
        // SDP's default when the section carries no direction attribute.
        media.direction = QStringLiteral("sendrecv");
        for (const char* d : {"sendrecv", "sendonly", "recvonly", "inactive"}) {
            if (gst_sdp_media_get_attribute_val(m, d)) media.direction = QString::fromUtf8(d);
        }
        QString msid = QString::fromUtf8(gst_sdp_media_get_attribute_val(m, "msid"));
        // Runs only while no msid is found. "1001 msid:s1 t1" has " msid:" at 4, so the text from
        // 10 on, "s1 t1", is taken.
        for (guint a = 0; msid.isEmpty() && a < gst_sdp_media_attributes_len(m); ++a) {
            const GstSDPAttribute* attr = gst_sdp_media_get_attribute(m, a);
            if (g_strcmp0(attr->key, "ssrc") != 0 || !attr->value) continue;
            const QString value = QString::fromUtf8(attr->value);
            const int at = value.indexOf(QLatin1String(" msid:"));
            if (at >= 0) msid = value.mid(at + 6);
        }
        const QStringList msidParts = msid.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        // "-" means the track belongs to no stream: streamId stays empty, while the track id is
        // still read.
        if (!msidParts.isEmpty() && msidParts[0] != QLatin1String("-")) media.streamId = msidParts[0];
        if (msidParts.size() > 1) media.trackId = msidParts[1];
        for (guint a = 0; a < gst_sdp_media_attributes_len(m); ++a) {
            const GstSDPAttribute* attr = gst_sdp_media_get_attribute(m, a);
            if (g_strcmp0(attr->key, "rtpmap") != 0 || !attr->value) continue;
            const QString value = QString::fromUtf8(attr->value);
            const int space = value.indexOf(QLatin1Char(' '));
            if (space <= 0) continue;
            const int pt = value.left(space).toInt();
            // "111 opus/48000/2" is stored as OPUS -> 111; clock rate and channels are dropped.
            const QString name = value.mid(space + 1).section(QLatin1Char('/'), 0, 0).toUpper();
            if (!media.payloadTypes.contains(name)) media.payloadTypes.insert(name, pt);
        }
        if (info.iceUfrag.isEmpty()) info.iceUfrag = media.iceUfrag;
        info.media.append(media);
    }
    return info;
}

QString SdpInfo::withMsid(const QString& sdp, const QMap<int, QPair<QString, QString>>& msidByMline) {
    const QString eol = sdp.contains(QLatin1String("\r\n")) ? QStringLiteral("\r\n") : QStringLiteral("\n");
    QStringList lines = sdp.split(eol);
    int media = -1;
    int insertAt = -1;  // after the a=mid line (or the m= line) of the current section
    bool hasMsid = false;
    QList<QPair<int, QString>> inserts;
    // Closes a section once all its lines are seen, since an a=msid may come after the a=mid.
    // Sections that have one, or are not in the map, stay unchanged.
    auto finishSection = [&] {
        if (media >= 0 && !hasMsid && insertAt >= 0 && msidByMline.contains(media)) {
            const auto& msid = msidByMline[media];
            inserts.append({insertAt + 1, QStringLiteral("a=msid:%1 %2").arg(msid.first, msid.second)});
        }
    };
    for (int i = 0; i < lines.size(); ++i) {
        const QString& line = lines[i];
        if (line.startsWith(QLatin1String("m="))) {
            // Must run before the counter and flags move on, as it still reads those of the
            // section just ended.
            finishSection();
            ++media;
            insertAt = i;
            hasMsid = false;
        } else if (media >= 0 && line.startsWith(QLatin1String("a=mid:"))) {
            insertAt = i;
        } else if (media >= 0 && line.startsWith(QLatin1String("a=msid:"))) {
            hasMsid = true;
        }
    }
    // No further m= line closes the last section.
    finishSection();
    // From the last insertion to the first: with positions 5 and 12, inserting at 12 first leaves
    // 5 valid.
    for (auto it = inserts.rbegin(); it != inserts.rend(); ++it) lines.insert(it->first, it->second);
    return lines.join(eol);
}

QString SdpInfo::withMids(const QString& sdp, const QStringList& mids) {
    const QString eol = sdp.contains(QLatin1String("\r\n")) ? QStringLiteral("\r\n") : QStringLiteral("\n");
    QStringList lines = sdp.split(eol);
    // Old mid to new, filled in the first pass. The BUNDLE line stands before the m-sections, so
    // it can only be rewritten in a second one.
    QMap<QString, QString> renamed;
    int media = -1;
    for (QString& line : lines) {
        if (line.startsWith(QLatin1String("m="))) ++media;
        if (media >= 0 && media < mids.size() && line.startsWith(QLatin1String("a=mid:"))) {
            // The old mid has to be read before the line is overwritten.
            renamed.insert(line.mid(6), mids[media]);
            line = QStringLiteral("a=mid:") + mids[media];
        }
    }
    for (QString& line : lines) {
        if (!line.startsWith(QLatin1String("a=group:BUNDLE"))) continue;
        QStringList parts = line.split(QLatin1Char(' '));
        // With 0 -> audio and 1 -> video, "BUNDLE 0 1" becomes "BUNDLE audio video"; a mid without
        // an entry is kept.
        for (int i = 1; i < parts.size(); ++i) parts[i] = renamed.value(parts[i], parts[i]);
        line = parts.join(QLatin1Char(' '));
    }
    return lines.join(eol);
}

QString SdpInfo::withFingerprint(const QString& sdp, const QString& fingerprint) {
    const QString eol = sdp.contains(QLatin1String("\r\n")) ? QStringLiteral("\r\n") : QStringLiteral("\n");
    QStringList lines = sdp.split(eol);
    for (QString& line : lines) {
        // Covers session and media level alike; a description without a fingerprint line gains
        // none.
        if (line.startsWith(QLatin1String("a=fingerprint:"))) line = QStringLiteral("a=fingerprint:") + fingerprint;
    }
    return lines.join(eol);
}

// Other kinds, such as a data channel's "application", do not count, whatever their direction.
bool SdpMedia::sendsMedia() const {
    return (kind == QLatin1String("audio") || kind == QLatin1String("video")) && !rejected &&
           (direction == QLatin1String("sendrecv") || direction == QLatin1String("sendonly"));
}

bool SdpInfo::peerSendsMedia() const {
    return std::any_of(media.begin(), media.end(), [](const SdpMedia& m) { return m.sendsMedia(); });
}

// The pointer leads into this object's media list, so it must not outlive the object or a change
// to the list. Null when no section has that mid.
const SdpMedia* SdpInfo::byMid(const QString& mid) const {
    for (const auto& m : media) {
        if (m.mid == mid) return &m;
    }
    return nullptr;
}

}  // namespace orvanta::rtc::gst
