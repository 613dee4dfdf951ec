/*
 * Checks the conversion of interleaved audio buffers to mono 16-bit samples at 48 kHz. A table
 * pairs inputs with the exact samples expected, or with nothing where the converter must refuse
 * the buffer, and each row runs as a separate named test. A final test feeds a run of buffers to
 * show that rounding does not add up over time.
 */
#include "mono_pcm_conversion.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <vector>

namespace orvanta {
namespace {

// The format flags are set independently of T, so a test can describe data that no C++ type here
// matches, such as 16-bit samples marked as float.
template <typename T>
AudioSampleBuffer interleaved(const std::vector<T>& samples, std::uint32_t channels, double rate, bool isFloat,
                              std::uint32_t bits = sizeof(T) * 8) {
    AudioSampleBuffer b;
    b.format.sampleRate = rate;
    b.format.isFloat = isFloat;
    b.format.isSignedInteger = !isFloat;
    b.format.channelsPerFrame = channels;
    b.format.bitsPerChannel = bits;
    b.format.bytesPerFrame = channels * sizeof(T);
    b.format.bytesPerPacket = b.format.bytesPerFrame;
    b.data.resize(samples.size() * sizeof(T));
    // An empty vector may return a null pointer, which memcpy must not be given even for a size of
    // zero.
    if (!samples.empty()) std::memcpy(b.data.data(), samples.data(), b.data.size());
    // Whole frames only: one sample in two channels gives 1 / 2 = 0 frames although two bytes of
    // data are present. The lower bound of 1 avoids dividing by zero channels.
    b.sampleCount = static_cast<std::int64_t>(samples.size() / std::max<std::uint32_t>(channels, 1));
    return b;
}

// Copies sampleCount 16-bit values, so the buffer has to be mono 16-bit and hold at least twice
// that many bytes.
std::vector<std::int16_t> samplesOf(const AudioSampleBuffer& b) {
    std::vector<std::int16_t> out(static_cast<std::size_t>(b.sampleCount));
    if (!out.empty()) std::memcpy(out.data(), b.data.data(), out.size() * sizeof(std::int16_t));
    return out;
}

// Makes n stereo frames, which is 2n values, with a on the left and b on the right.
std::vector<std::int16_t> repeated(std::size_t n, std::int16_t a, std::int16_t b) {
    std::vector<std::int16_t> v;
    for (std::size_t i = 0; i < n; ++i) {
        v.push_back(a);
        v.push_back(b);
    }
    return v;
}

struct ConversionCase {
    const char* name;
    AudioSampleBuffer input;
    std::optional<std::vector<std::int16_t>> expected;  // nothing: the buffer is refused
};

// GoogleTest finds this function through the type's namespace. Without it, a failure would print
// the struct as raw bytes.
void PrintTo(const ConversionCase& c, std::ostream* os) { *os << c.name; }

class MonoPcmConversion : public ::testing::TestWithParam<ConversionCase> {};

TEST_P(MonoPcmConversion, ConvertsOrRefuses) {
    const ConversionCase& c = GetParam();
    const std::optional<AudioSampleBuffer> out = copyMonoPcmSampleBuffer(c.input);
    if (!c.expected) {
        EXPECT_FALSE(out.has_value());
        return;
    }
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->format.sampleRate, 48000);
    EXPECT_EQ(out->format.channelsPerFrame, 1u);
    EXPECT_EQ(out->format.bitsPerChannel, 16u);
    EXPECT_EQ(out->format.bytesPerFrame, 2u);
    EXPECT_FALSE(out->format.isFloat);
    // The duration is that of one sample, not of the whole buffer, so it is the same for 3 samples
    // as for 480.
    EXPECT_DOUBLE_EQ(out->duration, 1.0 / 48000);
    EXPECT_EQ(samplesOf(*out), *c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, MonoPcmConversion,
    ::testing::Values(
        // A 441-frame stereo buffer at 44.1 kHz is 10 ms: 480 samples at 48 kHz.
        ConversionCase{"stereo_441_frames_at_44k1_gives_480", interleaved(repeated(441, 1000, 3000), 2, 44100, false),
                       std::vector<std::int16_t>(480, 2000)},
        // Float means beyond full scale clip; halves round away from zero.
        ConversionCase{"float_clips_and_rounds",
                       interleaved(std::vector<float>{1.5f, 1.5f, -1.5f, -1.5f, 0.5f, 0.5f, -0.5f, -0.5f, 1.0f, 0.9f},
                                   2, 48000, true),
                       std::vector<std::int16_t>{32767, -32767, 16384, -16384, 31129}},
        // 16-bit means are whole-number divisions, truncated toward zero.
        ConversionCase{"int16_mean_truncates_toward_zero",
                       interleaved(std::vector<std::int16_t>{-3, 0, 3, 0, 32767, 32767, -32768, -32768}, 2, 48000, false),
                       std::vector<std::int16_t>{-1, 1, 32767, -32768}},
        // Linear interpolation between neighbours; the tail holds the last sample.
        ConversionCase{"upsampling_interpolates_linearly",
                       interleaved(std::vector<std::int16_t>{0, 100, 200, 300}, 1, 24000, false),
                       std::vector<std::int16_t>{0, 50, 100, 150, 200, 250, 300, 300}},
        ConversionCase{"downsampling_picks_positions",
                       interleaved(std::vector<std::int16_t>{0, 10, 20, 30, 40, 50, 60, 70}, 1, 96000, false),
                       std::vector<std::int16_t>{0, 20, 40, 60}},
        // Within 1 Hz of 48 kHz, and an unknown rate, are taken as 48 kHz.
        ConversionCase{"near_48k_is_not_resampled", interleaved(std::vector<std::int16_t>{1, 2, 3}, 1, 47999.5, false),
                       std::vector<std::int16_t>{1, 2, 3}},
        ConversionCase{"unknown_rate_is_48k", interleaved(std::vector<std::int16_t>{7, 8}, 1, 0, false),
                       std::vector<std::int16_t>{7, 8}},
        // 32-bit integer sound is read as integers, not as float bit patterns.
        ConversionCase{"int32_is_read_as_integers",
                       interleaved(std::vector<std::int32_t>{1 << 30, -(1 << 30)}, 1, 48000, false),
                       std::vector<std::int16_t>{16384, -16384}},
        ConversionCase{"eight_bit_is_refused", interleaved(std::vector<std::int8_t>{1, 2, 3, 4}, 1, 48000, false), std::nullopt},
        ConversionCase{"half_float_is_refused", interleaved(std::vector<std::int16_t>{1, 2}, 1, 48000, true), std::nullopt},
        ConversionCase{"less_than_one_frame_is_refused", interleaved(std::vector<std::int16_t>{5}, 2, 48000, false),
                       std::nullopt},
        ConversionCase{"empty_is_refused", interleaved(std::vector<std::int16_t>{}, 1, 48000, false), std::nullopt}),
    [](const ::testing::TestParamInfo<ConversionCase>& info) { return std::string(info.param.name); });

TEST(MonoPcmConversionStream, ConsecutiveBuffersKeepTheirLength) {
    // Every 441-frame buffer of a 44.1 kHz stream becomes exactly 480 samples, so a recording's
    // sound time line advances by 10 ms per buffer with no drift.
    std::int64_t total = 0;
    // One hundred buffers of 10 ms make one second. A single extra sample per buffer would give
    // 48100 in total, about 2 ms of drift in that second.
    for (int i = 0; i < 100; ++i) {
        // The sample values vary but are not checked here; only the length of each result matters.
        auto out = copyMonoPcmSampleBuffer(interleaved(repeated(441, static_cast<std::int16_t>(i), 0), 2, 44100, false));
        ASSERT_TRUE(out);
        total += out->sampleCount;
    }
    EXPECT_EQ(total, 48000);
}

}  // namespace
}  // namespace orvanta
