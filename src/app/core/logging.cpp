/*
 * Defines the app's logging categories and a process-wide list of secrets to blank out of text.
 * add() and clear() change that list and mask() reads it, all under one mutex, so these calls may
 * come from different threads.
 */
#include "core/logging.h"

#include <QRegularExpression>

#include <mutex>

namespace orvanta {

Q_LOGGING_CATEGORY(lcApp, "orvanta.app")
Q_LOGGING_CATEGORY(lcSettings, "orvanta.settings")
Q_LOGGING_CATEGORY(lcEventLog, "orvanta.eventlog")
Q_LOGGING_CATEGORY(lcSignaling, "orvanta.signaling")
Q_LOGGING_CATEGORY(lcWebRtc, "orvanta.webrtc")
Q_LOGGING_CATEGORY(lcSecurity, "orvanta.security")
Q_LOGGING_CATEGORY(lcPush, "orvanta.push")
Q_LOGGING_CATEGORY(lcRecording, "orvanta.recording")
Q_LOGGING_CATEGORY(lcRecorder, "orvanta.recorder")
Q_LOGGING_CATEGORY(lcAudioTap, "orvanta.audiotap")
Q_LOGGING_CATEGORY(lcHost, "orvanta.host")
Q_LOGGING_CATEGORY(lcHome, "orvanta.home")

namespace {
// Logging may happen on media threads too, so the registry is locked.
std::mutex& registryMutex() {
    static std::mutex m;
    return m;
}
// Hold registryMutex() for as long as the returned reference is used.
QStringList& secrets() {
    static QStringList list;
    return list;
}
}  // namespace

void SecretRegistry::add(const QString& secret) {
    if (secret.size() < 4) return;  // too short to mask without mangling ordinary text
    std::lock_guard lock(registryMutex());
    if (!secrets().contains(secret)) secrets().append(secret);
}

void SecretRegistry::clear() {
    std::lock_guard lock(registryMutex());
    secrets().clear();
}

QString SecretRegistry::mask(QString text) {
    // The value ends at `&`, whitespace or a quote, so `?token=abc&x=1` becomes `?token=***&x=1`
    // even if `abc` was never registered.
    static const QRegularExpression tokenParam(QStringLiteral("([?&]token=)[^&\\s\"']*"));
    text.replace(tokenParam, QStringLiteral("\\1***"));
    std::lock_guard lock(registryMutex());
    for (const auto& s : secrets()) text.replace(s, QStringLiteral("***"));
    return text;
}

}  // namespace orvanta
