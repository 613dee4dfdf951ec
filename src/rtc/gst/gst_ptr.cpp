#include "rtc/gst/gst_ptr.h"

#include "rtc/rtc_error.h"

namespace orvanta::rtc::gst {

ElementRef makeElement(const char* factory, const char* name) {
    GstElement* element = gst_element_factory_make(factory, name);
    if (!element) throw RtcError(QStringLiteral("GStreamer element %1 is not installed").arg(factory));
    // Floating until added to a bin; we hold our own reference until then.
    return ElementRef(GST_ELEMENT(gst_object_ref_sink(element)));
}

}  // namespace orvanta::rtc::gst
