#pragma once

// The room's recording as one station sees it: whether it runs, where and how, since when, and
// the last thing that went wrong; and the one form in which the camera announces it.

#include "models/recording_error.h"
#include "models/recording_quality.h"
#include "models/recording_sink.h"
#include "models/signaling_message.h"

#include <QDateTime>
#include <QString>

#include <optional>
#include <variant>

namespace orvanta {

// What the camera announced, read the tolerant way every station reads it: a field it cannot
// read counts as absent, so no payload is refused (an empty one says "not recording").
struct RecordingAnnouncement {
    bool active = false;
    RecordingQuality quality = RecordingQuality::medium;
    RecordingSink sink = RecordingSink::baby;
    std::optional<qint64> elapsedMs;
    std::optional<int> segment;  // only when the payload carries a number
    std::optional<QString> ownerPeerId;
    std::optional<RecordingError> error;
    // An "error" that is there but no text: it says nothing either way, so a viewer that keeps
    // its own books keeps the error it has.
    bool errorUnreadable = false;

    static RecordingAnnouncement decode(const Json& payload);
};

class RoomRecording {
public:
    // While idle only the choice is kept (the screens show it, the camera announces it); what a
    // running recording has (its start, segment and owner) goes with it.
    struct Idle {
        RecordingQuality quality = RecordingQuality::medium;
        RecordingSink sink = RecordingSink::baby;
        bool operator==(const Idle&) const = default;
    };
    struct Running {
        RecordingQuality quality = RecordingQuality::medium;
        RecordingSink sink = RecordingSink::baby;
        // Unknown until the camera says when it began, for a recording this viewer only follows.
        std::optional<QDateTime> startedAt;
        int segment = 0;
        // The viewer recording on its own computer, as the camera keeps the books of it.
        std::optional<QString> ownerPeerId;
        bool operator==(const Running&) const = default;
    };

    RoomRecording();

    bool active() const { return std::holds_alternative<Running>(_state); }
    RecordingQuality quality() const;
    RecordingSink sink() const;
    const std::optional<QDateTime>& startedAt() const;
    int segment() const;
    const std::optional<QString>& ownerPeerId() const;
    const std::optional<RecordingError>& error() const { return _error; }
    qint64 elapsedMs(qint64 nowMs) const;
    const std::variant<Idle, Running>& state() const { return _state; }

    // A viewer's choice before it asks for a recording; a running one takes it on too, as the
    // screens show the choice.
    void chosen(RecordingQuality quality, RecordingSink sink);
    // A recording begins at `at` from segment 0; the error is the caller's to clear.
    void started(RecordingSink sink, RecordingQuality quality, QDateTime at,
                 std::optional<QString> ownerPeerId = std::nullopt);
    // No effect while idle: a segment belongs to a running recording.
    void segmentAdvanced(int segment);
    // Ends the recording, the choice kept (or its sink replaced), the error left as it is.
    void stopped(std::optional<RecordingSink> nextSink = std::nullopt);
    // Ends the recording (if any) for this reason.
    void failed(RecordingError error);
    // A note that leaves a running recording running (a refusal, an unheard stop).
    void setError(std::optional<RecordingError> error) { _error = std::move(error); }
    // Whether there was an error to clear.
    bool errorCleared();

    // The camera's word on the recording this viewer makes itself: it runs, on this computer.
    void confirmedOwn();
    // The camera's word on another viewer's recording, which this one shows: the start is when
    // this viewer first heard of it, unless it knew already.
    void followedAnothers(QString ownerPeerId, QDateTime now);
    // The camera's word on anything else, taken as it is. A camera recording this viewer did not
    // know of started `elapsedMs` ago; a segment is taken when the word carries one.
    void appliedFromCamera(const RecordingAnnouncement& word, qint64 nowMs);

    // The camera's announcement of this state.
    Json encode(qint64 nowMs) const;

    bool operator==(const RoomRecording&) const = default;

private:
    std::variant<Idle, Running> _state;
    std::optional<RecordingError> _error;
};

}  // namespace orvanta
