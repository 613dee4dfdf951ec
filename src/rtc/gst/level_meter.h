#pragma once

#include "rtc/gst/gst_ptr.h"

#include <atomic>
#include <memory>

namespace orvanta::rtc::gst {

// The newest reading of one meter: the peak of the last 100 ms as a linear amplitude on the
// 0..1 scale of a browser's audioLevel. Written on a streaming thread, read anywhere.
using LevelReading = std::shared_ptr<std::atomic<double>>;

// A "level" element that posts a reading every 100 ms, meant for `reading`. The reading
// arrives only through a bus that hands element messages to storeLevelReading.
ElementRef makeLevelMeter(const LevelReading& reading);

// For BusHandlers::onElement: a level message from a meter made above lands in its reading;
// any other message is left alone.
void storeLevelReading(GstMessage* message);

}  // namespace orvanta::rtc::gst
