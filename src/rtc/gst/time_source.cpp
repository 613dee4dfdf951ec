/*
 * Serves the process's steady clock in whole milliseconds through one shared TimeSource, created
 * on the first call and handed to each later caller.
 */
#include "rtc/gst/time_source.h"

#include <chrono>

namespace orvanta::rtc::gst {

namespace {
class SteadyTimeSource final : public TimeSource {
public:
    qint64 nowMs() const override {
        using namespace std::chrono;
        return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    }
};
}  // namespace

std::shared_ptr<TimeSource> steadyTimeSource() {
    static const auto source = std::make_shared<SteadyTimeSource>();
    return source;
}

}  // namespace orvanta::rtc::gst
