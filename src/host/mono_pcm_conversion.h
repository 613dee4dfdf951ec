#pragma once

#include "audio_sample_buffer.h"

#include <optional>

namespace orvanta {

// The sample rate the recordings' sound is written at.
inline constexpr int kRecordingSampleRate = 48000;

// Turns any interleaved 16-bit or 32-bit PCM block into 16-bit signed mono at 48 kHz, the input
// format of the recorder's AAC encoder: channels are averaged, float samples are clipped to
// [-1, 1], and other rates are resampled linearly. Gives nothing (and logs why) for a block it
// cannot read. Pure: safe on any thread.
std::optional<AudioSampleBuffer> copyMonoPcmSampleBuffer(const AudioSampleBuffer& input);

// The layout the conversion produces.
AudioStreamDescription monoInt16Description(double sampleRate = kRecordingSampleRate);

}  // namespace orvanta
