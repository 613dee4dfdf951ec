/*
 * Turns a recording quality into picture height and bit rates, and supplies the engine's default
 * recorder factory, which only throws.
 */
#include "rtc/local_recorder.h"

#include "rtc/media_engine.h"
#include "rtc/rtc_error.h"

namespace orvanta::rtc {

LocalRecordingProfile LocalRecordingProfile::of(LocalRecordingQuality quality) {
    switch (quality) {
        case LocalRecordingQuality::low: return {360, 800'000, 48'000};
        case LocalRecordingQuality::high: return {720, 3'000'000, 96'000};
        case LocalRecordingQuality::medium: break;
    }
    // Medium lands here, as does a value outside the enum, so every path returns a usable profile.
    return {540, 1'500'000, 64'000};
}

std::unique_ptr<LocalRecorder> MediaEngine::createLocalRecorder(std::shared_ptr<MediaStreamTrack>,
                                                                std::shared_ptr<MediaStreamTrack>,
                                                                LocalRecordingOptions) {
    throw RtcError("This media engine cannot record its capture");
}

}  // namespace orvanta::rtc
