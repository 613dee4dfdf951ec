/*
 * Pairs each recorder failure kind with its message and builds the exception that carries either
 * such a kind or a bare system description.
 */
#include "recorder_error.h"

namespace orvanta {

QString recorderErrorDescription(RecorderError error) {
    switch (error) {
    case RecorderError::notStarted:
        return QStringLiteral("Recorder not started");
    case RecorderError::noFrames:
        return QStringLiteral("No video frames were captured");
    case RecorderError::setupFailed:
        return QStringLiteral("Could not set up video writer");
    case RecorderError::encodeFailed:
        return QStringLiteral("Video encode failed");
    }
    // Reached just by a value outside the enumerators; the message is then a null string.
    return QString();
}

RecorderFailure::RecorderFailure(RecorderError error) : AppError(recorderErrorDescription(error)), _kind(error) {}

// _kind stays empty, so kind() returns nullopt for these.
RecorderFailure::RecorderFailure(const QString& systemDescription) : AppError(systemDescription) {}

}  // namespace orvanta
