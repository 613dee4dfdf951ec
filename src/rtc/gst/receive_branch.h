#pragma once

#include <gst/gst.h>

#include <QString>

namespace orvanta::rtc::gst {

class ReceiveHubs;

// What one transport decodes its incoming m-lines into.
struct ReceiveTarget {
    GstElement* pipeline = nullptr;  // the transport's pipeline (borrowed)
    ReceiveHubs* hubs = nullptr;     // the connection's hubs (borrowed)
    QString audioOutput;             // where remote sound plays (MediaSettings::audioOutput)
};

// Builds the branch for a source pad webrtcbin adds for received media, on the streaming
// thread that adds it: depayloader and decoder into the hub of the pad's mid (video: I420
// frames; audio: 48 kHz S16 PCM to the hub's sinks and, through a volume that follows the
// track's enabled flag, to playback). A pad it cannot decode, or a branch that fails to link
// or start, ends in a fakesink so webrtcbin never stalls on an unlinked pad; a failure is
// logged with the elements' names and leaves nothing half-built behind. Never throws.
void attachReceiveBranch(const ReceiveTarget& target, GstPad* pad);

}  // namespace orvanta::rtc::gst
