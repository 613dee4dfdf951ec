#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <map>
#include <optional>

namespace orvanta {

// Where the window keeps what must not sit in a plain settings file: the signaling access token
// and the TURN credential (and, later, remembered PINs). The desktop's keyring when one runs.
// Every operation fails with AppError when the store cannot do it.
class SecretStore {
public:
    virtual ~SecretStore() = default;

    // The secret stored under `key`, nothing when there is none.
    virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;
    // Stores `value` under `key`; an empty value removes the key.
    virtual QCoro::Task<> write(QString key, QString value) = 0;

    // True when secrets end up in a file of the user's own (no keyring runs), which the settings
    // screen says.
    virtual bool keptInFile() const { return false; }
};

// For tests: secrets in memory; failNext makes the next operations fail like a locked keyring.
class MemorySecretStore final : public SecretStore {
public:
    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<> write(QString key, QString value) override;

    std::map<QString, QString> values;
    int failNext = 0;
};

// A JSON file that only its owner can read and write (mode 0600), replaced atomically on every
// write: the place for secrets when no keyring runs.
class FileSecretStore final : public SecretStore {
public:
    explicit FileSecretStore(QString path);

    // $XDG_CONFIG_HOME/orvanta/secrets.json (or ~/.config/...).
    static QString defaultPath();
    const QString& path() const { return _path; }

    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<> write(QString key, QString value) override;
    bool keptInFile() const override { return true; }

    // The same operations without waiting (the file is local and small).
    std::optional<QString> readNow(const QString& key) const;
    void writeNow(const QString& key, const QString& value);

private:
    std::map<QString, QString> load() const;

    QString _path;
};

}  // namespace orvanta
