#pragma once

#include <QLoggingCategory>
#include <QString>
#include <QStringList>

namespace orvanta {

// One category per component; enable with QT_LOGGING_RULES, e.g. "orvanta.*.debug=true".
Q_DECLARE_LOGGING_CATEGORY(lcApp)
Q_DECLARE_LOGGING_CATEGORY(lcSettings)
Q_DECLARE_LOGGING_CATEGORY(lcEventLog)
Q_DECLARE_LOGGING_CATEGORY(lcSignaling)
Q_DECLARE_LOGGING_CATEGORY(lcWebRtc)
Q_DECLARE_LOGGING_CATEGORY(lcSecurity)
Q_DECLARE_LOGGING_CATEGORY(lcPush)
Q_DECLARE_LOGGING_CATEGORY(lcRecording)
Q_DECLARE_LOGGING_CATEGORY(lcRecorder)
Q_DECLARE_LOGGING_CATEGORY(lcAudioTap)
Q_DECLARE_LOGGING_CATEGORY(lcHost)
Q_DECLARE_LOGGING_CATEGORY(lcHome)

// Secrets that must never reach a log line or an error text. Configuration registers the
// signaling token and the TURN credential at start-up; push tokens register when they arrive.
class SecretRegistry {
public:
    static void add(const QString& secret);
    static void clear();
    // Replaces every registered secret (and any `token=` query value) by "***".
    static QString mask(QString text);
};

}  // namespace orvanta
