/*
 * Converts an interleaved PCM buffer to mono 16-bit samples at kRecordingSampleRate.
 * copyMonoPcmSampleBuffer() works out the frame count and layout from the format and rejects what
 * it can't read; downMix() then averages each frame, and resampleLinear() runs if the rates
 * differ. Buffers are handled independently: no sample or phase carries over to the next one, and
 * the input's presentation time is not passed on.
 */
#include "mono_pcm_conversion.h"

#include "core/logging.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace orvanta {

namespace {

enum class SampleLayout { float32, int32, int16 };

// Copies the bytes because a byte buffer promises no alignment for T, and reading it through a
// cast pointer would break the aliasing rules.
template <typename T>
T sampleAt(const std::uint8_t* data, std::size_t index) {
    T value;
    std::memcpy(&value, data + index * sizeof(T), sizeof(T));
    return value;
}

// NaN is handled first because it would slip past the comparisons into lround(). The result is
// symmetric: 0.5 gives 16384, and -1 or less gives -32767.
std::int16_t floatMeanToInt16(float mean) {
    if (std::isnan(mean)) return 0;
    if (mean >= 1.0f) return 32767;
    return static_cast<std::int16_t>(std::lround(std::max(mean, -1.0f) * 32767.0f));
}

std::vector<std::int16_t> downMix(const AudioSampleBuffer& input, SampleLayout layout,
                                  std::uint32_t channels, std::size_t frames) {
    std::vector<std::int16_t> mono(frames);
    const std::uint8_t* data = input.data.data();
    for (std::size_t f = 0; f < frames; ++f) {
        const std::size_t base = f * channels;
        if (layout == SampleLayout::int16) {
            // Summed as int, since two samples of 30000 already exceed 16 bits. The divisor is
            // cast to int as well; an unsigned one would turn a negative sum into a huge positive
            // number.
            int sum = 0;
            for (std::uint32_t c = 0; c < channels; ++c) sum += sampleAt<std::int16_t>(data, base + c);
            mono[f] = static_cast<std::int16_t>(sum / static_cast<int>(channels));
            continue;
        }
        float sum = 0;
        for (std::uint32_t c = 0; c < channels; ++c) {
            // Dividing integers by 2^31 brings them to the same -1 to 1 range as floats:
            // 1073741824 becomes 0.5.
            sum += layout == SampleLayout::float32
                       ? sampleAt<float>(data, base + c)
                       : static_cast<float>(sampleAt<std::int32_t>(data, base + c)) / 2147483648.0f;
        }
        mono[f] = floatMeanToInt16(sum / static_cast<float>(channels));
    }
    return mono;
}

// Needs at least one input sample, or `frames - 1` wraps around, and a positive rate. At twice the
// recording rate 480 samples become 240.
std::vector<std::int16_t> resampleLinear(const std::vector<std::int16_t>& in, double sourceRate) {
    const std::size_t frames = in.size();
    const auto count = std::max<long long>(
        1, std::llround(static_cast<double>(frames) * kRecordingSampleRate / sourceRate));
    std::vector<std::int16_t> out(static_cast<std::size_t>(count));
    for (long long i = 0; i < count; ++i) {
        // Position of output sample i in the input. At half the recording rate, i = 3 gives 1.5,
        // halfway between samples 1 and 2: 100 and 200 yield 150.
        const double p = static_cast<double>(i) * sourceRate / kRecordingSampleRate;
        const std::size_t i0 = std::min(static_cast<std::size_t>(p), frames - 1);
        // Past the last input sample there is no neighbour, so the last value is held.
        const std::size_t i1 = std::min(i0 + 1, frames - 1);
        const float s0 = in[i0];
        const float s1 = in[i1];
        const float value = s0 + (s1 - s0) * static_cast<float>(p - static_cast<double>(i0));
        out[static_cast<std::size_t>(i)] = static_cast<std::int16_t>(value);
    }
    return out;
}

}  // namespace

AudioStreamDescription monoInt16Description(double sampleRate) {
    AudioStreamDescription d;
    d.sampleRate = sampleRate;
    d.isFloat = false;
    d.isSignedInteger = true;
    d.isPacked = true;
    d.bytesPerPacket = 2;
    d.framesPerPacket = 1;
    d.bytesPerFrame = 2;
    d.channelsPerFrame = 1;
    d.bitsPerChannel = 16;
    return d;
}

std::optional<AudioSampleBuffer> copyMonoPcmSampleBuffer(const AudioSampleBuffer& input) {
    const AudioStreamDescription& d = input.format;
    if (input.data.empty()) {
        qCInfo(lcRecorder, "[DesktopRecorder] audio ABL read failed: %d", 0);
        return std::nullopt;
    }
    const std::uint32_t bits = d.bitsPerChannel == 0 ? 16 : d.bitsPerChannel;
    // Depths below 16 count as one byte, which keeps the divisor below from being zero; the layout
    // test then rejects them, as it does 24-bit samples.
    const std::uint32_t bytesPerSample = bits >= 16 ? bits / 8 : 1;
    const std::uint32_t channels = std::max<std::uint32_t>(1, d.channelsPerFrame);
    const std::size_t dataSize = input.data.size();
    // An incomplete last frame is dropped: 1923 bytes of 16-bit stereo give 480 frames.
    const std::size_t frames = dataSize / (static_cast<std::size_t>(channels) * bytesPerSample);
    if (frames == 0) {
        qCInfo(lcRecorder, "[DesktopRecorder] unsupported audio bits=%u ch=%u bytes=%d", bits, channels,
               static_cast<int>(dataSize));
        return std::nullopt;
    }

    SampleLayout layout;
    if (d.isFloat && bytesPerSample == 4) {
        layout = SampleLayout::float32;
    } else if (!d.isFloat && bits == 32) {
        // Integer 32-bit PCM is read as integers; reinterpreting its bits as floats would turn
        // ordinary sound into full-scale noise.
        layout = SampleLayout::int32;
    } else if (!d.isFloat && bytesPerSample == 2) {
        layout = SampleLayout::int16;
    } else {
        qCInfo(lcRecorder, "[DesktopRecorder] unsupported audio layout bits=%u float=%d ch=%u bytes=%d", bits,
               d.isFloat ? 1 : 0, channels, static_cast<int>(dataSize));
        return std::nullopt;
    }

    // A missing rate is taken as the recording rate, so no resampling follows.
    const double sourceRate = d.sampleRate > 0 ? d.sampleRate : kRecordingSampleRate;
    std::vector<std::int16_t> mono = downMix(input, layout, channels, frames);
    if (std::abs(sourceRate - kRecordingSampleRate) >= 1.0) mono = resampleLinear(mono, sourceRate);

    AudioSampleBuffer out;
    out.format = monoInt16Description();
    out.sampleCount = static_cast<std::int64_t>(mono.size());
    out.data.resize(mono.size() * sizeof(std::int16_t));
    std::memcpy(out.data.data(), mono.data(), out.data.size());
    out.presentationTime = 0;
    // The length of one sample, not of the whole buffer.
    out.duration = 1.0 / kRecordingSampleRate;
    return out;
}

}  // namespace orvanta
