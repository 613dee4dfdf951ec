#pragma once

#include "core/errors.h"

#include <optional>

namespace orvanta {

// The recorder's own failure kinds; their descriptions reach the application as error messages.
enum class RecorderError { notStarted, noFrames, setupFailed, encodeFailed };

QString recorderErrorDescription(RecorderError error);

// A failure of the recorder: one of its own kinds, or an error of the system or of the media
// library carrying that error's description. what() is the description.
class RecorderFailure : public AppError {
public:
    explicit RecorderFailure(RecorderError error);
    explicit RecorderFailure(const QString& systemDescription);

    std::optional<RecorderError> kind() const { return _kind; }
    QString description() const { return message(); }

private:
    std::optional<RecorderError> _kind;
};

// The file cannot take anything more: its writer failed (a full disk) or could not be set up.
// Unlike a frame refused for a moment, this ends the recording; what reached the disk stays.
class FileFailure : public RecorderFailure {
public:
    using RecorderFailure::RecorderFailure;
    explicit FileFailure(const RecorderFailure& failure) : RecorderFailure(failure) {}
};

}  // namespace orvanta
