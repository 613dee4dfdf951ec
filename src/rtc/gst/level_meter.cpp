#include "rtc/gst/level_meter.h"

#include <algorithm>
#include <cmath>

namespace orvanta::rtc::gst {

namespace {

constexpr const char* kReadingKey = "orvanta-level-reading";

// The largest channel peak of a "level" message, as a linear amplitude; -1 for other messages.
double peakOf(GstMessage* message) {
    const GstStructure* s = gst_message_get_structure(message);
    if (!s || !gst_structure_has_name(s, "level")) return -1;
    const GValue* peaks = gst_structure_get_value(s, "peak");
    if (!peaks) return -1;
    double best = 0;
    auto consider = [&](const GValue* v) { best = std::max(best, std::pow(10.0, g_value_get_double(v) / 20.0)); };
    if (GST_VALUE_HOLDS_ARRAY(peaks)) {
        for (guint i = 0; i < gst_value_array_get_size(peaks); ++i) consider(gst_value_array_get_value(peaks, i));
    } else {
        // The level element still reports a GValueArray.
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        if (!G_VALUE_HOLDS(peaks, g_value_array_get_type())) return -1;
        auto* array = static_cast<GValueArray*>(g_value_get_boxed(peaks));
        for (guint i = 0; array && i < array->n_values; ++i) consider(g_value_array_get_nth(array, i));
        G_GNUC_END_IGNORE_DEPRECATIONS
    }
    return std::clamp(best, 0.0, 1.0);
}

}  // namespace

ElementRef makeLevelMeter(const LevelReading& reading) {
    ElementRef level = makeElement("level");
    g_object_set(level.get(), "interval", static_cast<guint64>(100 * GST_MSECOND), "post-messages", TRUE, nullptr);
    // The element carries its reading, so one bus serves every meter of its pipeline.
    g_object_set_data_full(G_OBJECT(level.get()), kReadingKey, new LevelReading(reading),
                           [](gpointer p) { delete static_cast<LevelReading*>(p); });
    return level;
}

void storeLevelReading(GstMessage* message) {
    GstObject* source = GST_MESSAGE_SRC(message);
    auto* reading = source ? static_cast<LevelReading*>(g_object_get_data(G_OBJECT(source), kReadingKey)) : nullptr;
    if (!reading) return;
    const double peak = peakOf(message);
    if (peak >= 0) (*reading)->store(peak);
}

}  // namespace orvanta::rtc::gst
