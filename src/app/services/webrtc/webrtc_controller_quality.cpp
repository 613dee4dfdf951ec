// Per-viewer video quality: the camera shapes each viewer's video to the lower of the viewer's
// wish and its own setting; a viewer tells the camera its wish.
#include "services/webrtc/webrtc_controller.h"

#include "core/async.h"
#include "core/errors.h"
#include "core/logging.h"
#include "services/settings/settings_service.h"
#include "services/webrtc/ice_config.h"

#include <rtc/media_stream_track.h>
#include <rtc/rtp_sender.h>

namespace orvanta {

VideoQuality WebRtcController::_effectiveQualityForPeer(const PeerLink& link) const {
    const VideoQuality setting = _services.settings.videoQuality();
    // Relies on VideoQuality being declared from lowest to highest. A wish can only lower the
    // quality: one at or above the camera's setting, or none at all, yields the setting.
    if (link.requestedQuality() && *link.requestedQuality() < setting) return *link.requestedQuality();
    return setting;
}

QCoro::Task<> WebRtcController::_applyVideoEncoding(QString peerId) {
    if (_role != DeviceRole::baby) co_return;
    auto link = peer(peerId);
    if (!link || !link->pc()) co_return;
    const VideoQuality q = _effectiveQualityForPeer(*link);
    const auto target = qualityFigures(q);
    // Scaling is relative to the camera's own setting. If that were 1280 wide and the target 640,
    // the factor would be 2.0; equal widths give 1.0. The floor of 1.0 is there because WebRTC
    // rejects smaller factors.
    const double scale =
        std::max(1.0, double(qualityFigures(_services.settings.videoQuality()).width) / double(target.width));
    // Failures are logged and not passed on, so an offer or answer in progress still goes out,
    // just without the new limits.
    try {
        for (rtc::RtpSender* sender : link->pc()->senders()) {
            const auto track = sender->track();
            if (!track || track->kind() != rtc::MediaStreamTrack::Kind::Video) continue;
            // Read from the sender, changed and handed back, as WebRTC expects; values not touched
            // here stay as they were.
            auto params = sender->parameters();
            if (!params.encodings.isEmpty()) {
                for (auto& e : params.encodings) {
                    e.maxBitrate = target.maxBitrate;
                    e.maxFramerate = target.frameRate;
                    e.scaleResolutionDownBy = scale;
                }
            } else {
                rtc::RtpEncodingParameters e;
                e.active = true;
                e.maxBitrate = target.maxBitrate;
                e.maxFramerate = target.frameRate;
                e.numTemporalLayers = 1;
                e.scaleResolutionDownBy = scale;
                e.priority = QStringLiteral("high");
                e.networkPriority = QStringLiteral("high");
                params.encodings.append(e);
            }
            co_await _guard(sender->setParameters(params));
            // The wait may have seen the link closed, and its senders gone with it.
            if (!link->pc()) co_return;
        }
        qCDebug(lcWebRtc).noquote()
            << QStringLiteral("Video quality[%1]: %2 (scale %3)").arg(peerId, videoQualityName(q)).arg(scale);
    } catch (const OwnerGone&) {
        throw;
    } catch (const std::exception& e) {
        qCDebug(lcWebRtc).noquote() << QStringLiteral("Failed to apply video quality: ") + errorText(e);
    }
}

QCoro::Task<> WebRtcController::_sendQualityPreference() {
    // Without a _pin there is no room to send to.
    if (_role != DeviceRole::parent || !_pin) co_return;
    const auto target = _resolveBabyPeerId();
    Json payload{{"quality", videoQualityName(_services.settings.videoQuality()).toStdString()}};
    co_await _send(PeerSignalType::videoQuality, target, std::move(payload));
}

QCoro::Task<> WebRtcController::_handleQualitySettingChanged() {
    if (!_pin) co_return;
    if (_role == DeviceRole::baby) {
        // The ids are copied because _applyVideoEncoding suspends and _peers may change meanwhile.
        // An id that has left by its turn finds no link and is skipped.
        std::vector<QString> ids;
        for (const auto& [id, link] : _peers) ids.push_back(id);
        for (const auto& id : ids) co_await _applyVideoEncoding(id);
    } else {
        co_await _sendQualityPreference();
    }
}

void WebRtcController::_onSettingsChanged() {
    // A plain function cannot await, so the work is detached and a failure is reported under this
    // text.
    detach(_handleQualitySettingChanged(), lcWebRtc(), QStringLiteral("Quality setting change failed"));
}

}  // namespace orvanta
