/*
 * Gives each GLib or GStreamer handle type a stateless deleter that calls the matching release
 * function, and wraps it in a unique_ptr alias. Ownership can therefore move but not be copied,
 * and the release runs when the owner goes out of scope. Code holding only a borrowed pointer goes
 * through ref() to gain a reference it may release, while makeElement() hands back one already
 * owned.
 */
#pragma once

// RAII owners for the GLib and GStreamer handles used by the media layer. A raw pointer next
// to these always means "borrowed".

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>

#include <memory>

namespace orvanta::rtc::gst {

struct GstObjectUnref {
    void operator()(gpointer p) const { if (p) gst_object_unref(p); }
};
struct GObjectUnref {
    void operator()(gpointer p) const { if (p) g_object_unref(p); }
};
struct GstCapsUnref {
    void operator()(GstCaps* p) const { if (p) gst_caps_unref(p); }
};
struct GstSampleUnref {
    void operator()(GstSample* p) const { if (p) gst_sample_unref(p); }
};
struct GstBufferUnref {
    void operator()(GstBuffer* p) const { if (p) gst_buffer_unref(p); }
};
// A structure has no reference count, so this must be its only owner; one still inside caps or a
// message belongs to that parent.
struct GstStructureFree {
    void operator()(GstStructure* p) const { if (p) gst_structure_free(p); }
};
struct GstPromiseUnref {
    void operator()(GstPromise* p) const { if (p) gst_promise_unref(p); }
};
struct GstSdpMessageFree {
    void operator()(GstSDPMessage* p) const { if (p) gst_sdp_message_free(p); }
};
struct GstSessionDescriptionFree {
    void operator()(GstWebRTCSessionDescription* p) const { if (p) gst_webrtc_session_description_free(p); }
};
// g_free accepts null, so no check is needed.
struct GFreeDeleter {
    void operator()(gpointer p) const { g_free(p); }
};
struct GErrorFree {
    void operator()(GError* p) const { if (p) g_error_free(p); }
};
struct GstIteratorFree {
    void operator()(GstIterator* p) const { if (p) gst_iterator_free(p); }
};

// T must derive from GstObject; caps, samples, buffers and promises are mini objects with unref
// calls of their own.
template <typename T>
using GstRef = std::unique_ptr<T, GstObjectUnref>;
using ElementRef = GstRef<GstElement>;
using PadRef = GstRef<GstPad>;
using BusRef = GstRef<GstBus>;
using CapsRef = std::unique_ptr<GstCaps, GstCapsUnref>;
using SampleRef = std::unique_ptr<GstSample, GstSampleUnref>;
using BufferRef = std::unique_ptr<GstBuffer, GstBufferUnref>;
using StructureRef = std::unique_ptr<GstStructure, GstStructureFree>;
using PromiseRef = std::unique_ptr<GstPromise, GstPromiseUnref>;
using SdpMessageRef = std::unique_ptr<GstSDPMessage, GstSdpMessageFree>;
using SessionDescriptionRef = std::unique_ptr<GstWebRTCSessionDescription, GstSessionDescriptionFree>;
using GCharRef = std::unique_ptr<gchar, GFreeDeleter>;
using GErrorRef = std::unique_ptr<GError, GErrorFree>;
using IteratorRef = std::unique_ptr<GstIterator, GstIteratorFree>;

// Takes a new reference of a borrowed object.
template <typename T>
GstRef<T> ref(T* object) {
    // Null passes through as an empty owner, since gst_object_ref must not be given null.
    return GstRef<T>(object ? static_cast<T*>(gst_object_ref(object)) : nullptr);
}

// Makes an element or throws RtcError naming the missing plug-in.
ElementRef makeElement(const char* factory, const char* name = nullptr);

}  // namespace orvanta::rtc::gst
