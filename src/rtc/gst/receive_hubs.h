#pragma once

#include <QString>
#include <QtGlobal>

#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace orvanta::rtc::gst {

class FrameHub;
class PcmHub;

// The hubs of one peer connection's remote tracks, by m-line (mid). Shared by the connection
// (which makes the tracks) and by every transport it builds (whose receive branches feed
// them), so that a rebuilt transport feeds the same tracks.
class ReceiveHubs {
public:
    std::shared_ptr<FrameHub> video(const QString& mid);
    std::shared_ptr<PcmHub> audio(const QString& mid, const QString& trackId);
    // The received sound level of the audio hub decoding RTP source `ssrc`, if one does.
    std::optional<double> audioLevelOfSsrc(quint32 ssrc);

private:
    std::mutex _mutex;
    std::map<QString, std::shared_ptr<FrameHub>> _video;
    std::map<QString, std::shared_ptr<PcmHub>> _audio;
};

}  // namespace orvanta::rtc::gst
