#pragma once

#include "platform/secret_store.h"

#include <QDBusConnection>
#include <QString>

#include <memory>
#include <optional>

namespace orvanta {

class Clock;

// Secrets in the desktop's keyring (the freedesktop Secret Service, through QtKeychain). When no
// keyring runs on the session bus, or it fails, they go to a file only the user can read instead,
// and that is said once in the log (the settings screen says it too, through keptInFile()).
class KeychainSecretStore final : public SecretStore {
public:
    // The keyring's entries are filed under `service`; `fallbackPath` is the file used without
    // one. `bus` is where the keyring is looked for (the session bus).
    KeychainSecretStore(Clock& clock, QString fallbackPath,
                        QString service = QStringLiteral("Orvanta"),
                        QDBusConnection bus = QDBusConnection::sessionBus());
    ~KeychainSecretStore() override;

    // How long one keyring request may take; an unlock prompt counts, so it is generous.
    static constexpr qint64 kRequestTimeoutMs = 60'000;
    static inline const QString kSecretService = QStringLiteral("org.freedesktop.secrets");

    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<> write(QString key, QString value) override;
    bool keptInFile() const override;

private:
    struct Job;
    bool _keyringUsable();
    void _useFile(const QString& why);
    QCoro::Task<std::optional<QString>> _keyringRead(QString key);
    QCoro::Task<> _keyringWrite(QString key, QString value);

    Clock& _clock;
    QString _service;
    QDBusConnection _bus;
    FileSecretStore _file;
    std::optional<bool> _inFile;  // decided at the first request
};

}  // namespace orvanta
