#pragma once

#include "models/enums.h"

#include <utility>

namespace orvanta {

// Why a recording did not start or ended early. The first kinds have codes that travel between
// stations as they are and get their texts on the screens; a failure travels in its own words
// (a recorder's reason, a full disk), which the screens show after "Recording failed".
enum class RecordingErrorKind { busy, stopFailed, babyNotConnected, failed };

// The codes of the kinds before `failed`, in their order.
inline constexpr std::array<const char*, 3> kRecordingErrorCodes{"recording_busy", "recording_stop_failed",
                                                                 "baby_not_connected"};

// Whether every kind but `failed` has its code. The switch has no `default`: a kind added to the
// enum stops the build here until it has its code, before `failed`, which stays last.
constexpr bool recordingErrorCodesComplete() {
    constexpr RecordingErrorKind uncoded = RecordingErrorKind::failed;
    switch (uncoded) {
        case RecordingErrorKind::busy:
        case RecordingErrorKind::stopFailed:
        case RecordingErrorKind::babyNotConnected:
        case RecordingErrorKind::failed:
            break;
    }
    return kRecordingErrorCodes.size() == static_cast<std::size_t>(uncoded);
}
static_assert(recordingErrorCodesComplete());

struct RecordingError {
    RecordingErrorKind kind = RecordingErrorKind::failed;
    QString detail;  // a failure's own words; empty for the kinds with a code

    static RecordingError of(RecordingErrorKind kind) { return {kind, QString()}; }
    static RecordingError failure(QString words) { return {RecordingErrorKind::failed, std::move(words)}; }
    // A code, or a failure in these words (also when they are none).
    static RecordingError fromWire(const QString& text) {
        if (const auto kind = enumFromName<RecordingErrorKind>(kRecordingErrorCodes, text)) return of(*kind);
        return failure(text);
    }
    // The code, or the failure's words.
    QString wireText() const {
        return static_cast<std::size_t>(kind) < kRecordingErrorCodes.size() ? enumName(kRecordingErrorCodes, kind)
                                                                           : detail;
    }
    bool operator==(const RecordingError&) const = default;
};

// What a message's "error" says: none when it says nothing (missing or empty).
inline std::optional<RecordingError> carriedRecordingError(const std::optional<QString>& text) {
    if (!text || text->isEmpty()) return std::nullopt;
    return RecordingError::fromWire(*text);
}

}  // namespace orvanta
