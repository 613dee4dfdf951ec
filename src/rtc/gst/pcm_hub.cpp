/*
 * Hands decoded PCM buffers to the registered sinks and keeps the mute property of one playback
 * volume element in step with an enabled flag. The sink list and track id share one mutex, the
 * volume element and its flag another, so muting does not wait for a delivery in progress.
 */
#include "rtc/gst/pcm_hub.h"

#include "rtc/audio_sink.h"

#include <gst/audio/audio.h>

#include <algorithm>

namespace orvanta::rtc::gst {

void PcmHub::push(GstSample* sample) {
    ++_buffersSeen;
    std::lock_guard lock(_sinkMutex);
    if (_sinks.empty()) return;
    GstAudioInfo info;
    if (!gst_audio_info_from_caps(&info, gst_sample_get_caps(sample))) return;
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) return;
    AudioPcmBuffer pcm;
    pcm.trackId = _trackId;
    pcm.sampleRate = GST_AUDIO_INFO_RATE(&info);
    pcm.channels = GST_AUDIO_INFO_CHANNELS(&info);
    pcm.format = GST_AUDIO_INFO_FORMAT(&info) == GST_AUDIO_FORMAT_F32LE ? AudioPcmBuffer::Format::Float32
                                                                         : AudioPcmBuffer::Format::Int16;
    const int bpf = GST_AUDIO_INFO_BPF(&info);
    // Whole frames only: stereo S16LE has 4 bytes per frame, so 3840 bytes give 960. A zero frame
    // size yields 0 and skips delivery.
    pcm.frames = bpf > 0 ? static_cast<int>(map.size / static_cast<gsize>(bpf)) : 0;
    pcm.data = map.data;
    if (pcm.frames > 0) {
        // Runs under _sinkMutex, so removeSink returns only once a delivery has ended; a sink that
        // calls it from onPcm would deadlock. The data pointer is valid only until the unmap
        // below.
        for (AudioSink* sink : _sinks) sink->onPcm(pcm);
    }
    gst_buffer_unmap(buffer, &map);
}

void PcmHub::setTrackId(const QString& trackId) {
    std::lock_guard lock(_sinkMutex);
    _trackId = trackId;
}

void PcmHub::addSink(AudioSink* sink) {
    std::lock_guard lock(_sinkMutex);
    if (std::find(_sinks.begin(), _sinks.end(), sink) == _sinks.end()) _sinks.push_back(sink);
}

void PcmHub::removeSink(AudioSink* sink) {
    std::lock_guard lock(_sinkMutex);
    std::erase(_sinks, sink);
}

void PcmHub::setPlaybackVolume(GstElement* volume) {
    std::lock_guard lock(_volumeMutex);
    _volume = ref(volume);
    // Applies a flag that may have been set before this element existed.
    g_object_set(volume, "mute", !_playbackEnabled, nullptr);
}

void PcmHub::clearPlaybackVolume(GstElement* volume) {
    std::lock_guard lock(_volumeMutex);
    // A late clear from a replaced branch leaves its successor's element alone.
    if (_volume.get() == volume) _volume.reset();
}

void PcmHub::setPlaybackEnabled(bool enabled) {
    std::lock_guard lock(_volumeMutex);
    _playbackEnabled = enabled;
    if (_volume) g_object_set(_volume.get(), "mute", !enabled, nullptr);
}

}  // namespace orvanta::rtc::gst
