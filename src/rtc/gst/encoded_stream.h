#pragma once

#include "rtc/gst/gst_ptr.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace orvanta::rtc::gst {

// Receives encoded frames (VP8/H.264/Opus) on the encoder's streaming thread, with the base
// time of the capture pipeline they come from.
class EncodedSubscriber {
public:
    virtual ~EncodedSubscriber() = default;
    virtual void onEncoded(GstSample* sample, GstClockTime captureBaseTime) = 0;
};

// The output of one encoder, shared by every sender that sends the same quality: an encoder
// runs once however many connections carry its output.
class EncodedStream : public std::enable_shared_from_this<EncodedStream> {
public:
    EncodedStream() = default;
    EncodedStream(const EncodedStream&) = delete;
    EncodedStream& operator=(const EncodedStream&) = delete;

    // Takes the encoder's output from `appsink` and forwards key-frame requests to `encoder`.
    // The appsink keeps this stream alive for as long as it may call it.
    void attach(GstElement* appsink, GstElement* encoder);

    void subscribe(EncodedSubscriber* subscriber);
    // Waits for a delivery in progress; afterwards the subscriber is never called again.
    void unsubscribe(EncodedSubscriber* subscriber);
    std::size_t subscriberCount();

    // A new receiver (or a lost picture) needs a key frame; at most one request per 300 ms.
    void requestKeyFrame();

    // Hands a frame to every subscriber: the encoder's output, or a frame made in its place
    // (the muted microphone's silence).
    void deliver(GstSample* sample);

private:
    std::mutex _mutex;  // held while delivering
    std::vector<EncodedSubscriber*> _subscribers;
    GstRef<GstElement> _encoder;
    std::atomic<std::int64_t> _lastKeyRequestUs{0};
};

}  // namespace orvanta::rtc::gst
