#include "services/recording/room_recording.h"

#include <algorithm>

namespace orvanta {

namespace {
const std::optional<QDateTime> kNoStart;
const std::optional<QString> kNoOwner;

std::optional<QString> stringAt(const Json& payload, const char* key) {
    const auto it = payload.find(key);
    if (it == payload.end() || !it->is_string()) return std::nullopt;
    return toQString(it->get<std::string>());
}

Json valueAt(const Json& payload, const char* key) {
    const auto it = payload.find(key);
    return it == payload.end() ? Json(nullptr) : *it;
}
}  // namespace

RecordingAnnouncement RecordingAnnouncement::decode(const Json& payload) {
    RecordingAnnouncement word;
    word.active = _payloadBool(valueAt(payload, "active"));
    word.quality = recordingQualityFromName(stringAt(payload, "quality").value_or(QString()));
    word.sink = recordingSinkFromName(stringAt(payload, "sink").value_or(QString()));
    word.elapsedMs = _payloadInt(valueAt(payload, "elapsedMs"));
    if (const Json segment = valueAt(payload, "segment"); segment.is_number())
        word.segment = static_cast<int>(_payloadInt(segment).value_or(0));
    word.ownerPeerId = stringAt(payload, "ownerPeerId");
    const Json error = valueAt(payload, "error");
    word.error = carriedRecordingError(stringAt(payload, "error"));
    word.errorUnreadable = !error.is_null() && !error.is_string();
    return word;
}

RoomRecording::RoomRecording() : _state(Idle{}) {}

RecordingQuality RoomRecording::quality() const {
    return std::visit([](const auto& s) { return s.quality; }, _state);
}

RecordingSink RoomRecording::sink() const {
    return std::visit([](const auto& s) { return s.sink; }, _state);
}

const std::optional<QDateTime>& RoomRecording::startedAt() const {
    const auto* running = std::get_if<Running>(&_state);
    return running ? running->startedAt : kNoStart;
}

int RoomRecording::segment() const {
    const auto* running = std::get_if<Running>(&_state);
    return running ? running->segment : 0;
}

const std::optional<QString>& RoomRecording::ownerPeerId() const {
    const auto* running = std::get_if<Running>(&_state);
    return running ? running->ownerPeerId : kNoOwner;
}

qint64 RoomRecording::elapsedMs(qint64 nowMs) const {
    const auto& start = startedAt();
    if (!start) return 0;
    return std::max<qint64>(0, nowMs - start->toMSecsSinceEpoch());
}

void RoomRecording::chosen(RecordingQuality quality, RecordingSink sink) {
    std::visit(
        [&](auto& s) {
            s.quality = quality;
            s.sink = sink;
        },
        _state);
}

void RoomRecording::started(RecordingSink sink, RecordingQuality quality, QDateTime at,
                            std::optional<QString> ownerPeerId) {
    _state = Running{quality, sink, std::move(at), 0, std::move(ownerPeerId)};
}

void RoomRecording::segmentAdvanced(int segment) {
    if (auto* running = std::get_if<Running>(&_state)) running->segment = segment;
}

void RoomRecording::stopped(std::optional<RecordingSink> nextSink) {
    _state = Idle{quality(), nextSink.value_or(sink())};
}

void RoomRecording::failed(RecordingError error) {
    stopped();
    _error = std::move(error);
}

bool RoomRecording::errorCleared() {
    if (!_error) return false;
    _error.reset();
    return true;
}

void RoomRecording::confirmedOwn() {
    if (auto* running = std::get_if<Running>(&_state)) {
        running->sink = RecordingSink::parentLocal;
        return;
    }
    // Heard before this viewer's own start had finished: the start sets the time.
    _state = Running{quality(), RecordingSink::parentLocal, std::nullopt, 0, std::nullopt};
}

void RoomRecording::followedAnothers(QString ownerPeerId, QDateTime now) {
    if (auto* running = std::get_if<Running>(&_state)) {
        running->sink = RecordingSink::parentLocal;
        running->ownerPeerId = std::move(ownerPeerId);
        if (!running->startedAt) running->startedAt = std::move(now);
        return;
    }
    _state = Running{quality(), RecordingSink::parentLocal, std::move(now), 0, std::move(ownerPeerId)};
}

void RoomRecording::appliedFromCamera(const RecordingAnnouncement& word, qint64 nowMs) {
    _error = word.error;
    if (!word.active) {
        _state = Idle{word.quality, word.sink};
        return;
    }
    const auto* before = std::get_if<Running>(&_state);
    Running next{word.quality, word.sink, before ? before->startedAt : std::nullopt,
                 word.segment.value_or(before ? before->segment : 0), word.ownerPeerId};
    if (!before && word.sink == RecordingSink::baby) {
        const qint64 ms = (word.elapsedMs && *word.elapsedMs >= 0) ? *word.elapsedMs : 0;
        next.startedAt = QDateTime::fromMSecsSinceEpoch(nowMs - ms);
    }
    _state = std::move(next);
}

Json RoomRecording::encode(qint64 nowMs) const {
    Json p{{"active", active()},
           {"quality", recordingQualityName(quality()).toStdString()},
           {"sink", recordingSinkName(sink()).toStdString()},
           {"elapsedMs", elapsedMs(nowMs)},
           {"segment", segment()}};
    if (const auto& owner = ownerPeerId()) p["ownerPeerId"] = owner->toStdString();
    if (_error) p["error"] = _error->wireText().toStdString();
    return p;
}

}  // namespace orvanta
