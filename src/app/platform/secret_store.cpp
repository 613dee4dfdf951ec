/*
 * Keeps secrets by key behind a coroutine interface, in a map or in a JSON file. The read and
 * write coroutines wait for nothing, so they run to their end during the call, and an exception
 * reaches the caller when the returned task is awaited. The file store caches nothing: readNow and
 * writeNow load the file anew, and read and write only wrap them.
 */
#include "platform/secret_store.h"

#include "core/errors.h"
#include "core/logging.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QStandardPaths>

namespace orvanta {

QCoro::Task<std::optional<QString>> MemorySecretStore::read(QString keyArg) {
    const QString key = std::move(keyArg);
    if (failNext > 0) {
        --failNext;
        throw AppError("The keyring is locked");
    }
    auto it = values.find(key);
    co_return it == values.end() ? std::nullopt : std::optional<QString>(it->second);
}

QCoro::Task<> MemorySecretStore::write(QString keyArg, QString valueArg) {
    const QString key = std::move(keyArg);
    const QString value = std::move(valueArg);
    // read and write draw on one counter: with failNext at 2, a read and the write after it fail,
    // and the third operation goes through. A failed write leaves the map unchanged.
    if (failNext > 0) {
        --failNext;
        throw AppError("The keyring is locked");
    }
    if (value.isEmpty()) {
        values.erase(key);
    } else {
        values[key] = value;
    }
    co_return;
}

FileSecretStore::FileSecretStore(QString path) : _path(std::move(path)) {}

QString FileSecretStore::defaultPath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/orvanta/secrets.json");
}

std::map<QString, QString> FileSecretStore::load() const {
    std::map<QString, QString> values;
    QFile file(_path);
    if (!file.open(QIODevice::ReadOnly)) return values;
    const QJsonObject object = QJsonDocument::fromJson(file.readAll()).object();
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (it.value().isString()) values[it.key()] = it.value().toString();
    }
    return values;
}

std::optional<QString> FileSecretStore::readNow(const QString& key) const {
    const auto values = load();
    auto it = values.find(key);
    return it == values.end() ? std::nullopt : std::optional<QString>(it->second);
}

// The whole file is written again for one key. An empty value takes the key out, so a later read
// gives nothing rather than an empty string.
void FileSecretStore::writeNow(const QString& key, const QString& value) {
    auto values = load();
    if (value.isEmpty()) {
        values.erase(key);
    } else {
        values[key] = value;
    }
    QJsonObject object;
    for (const auto& [k, v] : values) object.insert(k, v);

    const QString dir = QFileInfo(_path).absolutePath();
    if (!QDir().mkpath(dir)) throw AppError(QStringLiteral("Cannot create ") + dir);
    // Output goes to a temporary file until commit puts it at _path. The condition below stops at
    // the first failure, so a step that fails before commit leaves the old file standing.
    QSaveFile file(_path);
    // Only the owner may read it, from the first byte on: the permissions go on the temporary
    // file before anything is written to it.
    if (!file.open(QIODevice::WriteOnly) ||
        !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) ||
        file.write(QJsonDocument(object).toJson(QJsonDocument::Compact)) < 0 || !file.commit()) {
        throw AppError(QStringLiteral("Cannot write ") + _path + QStringLiteral(": ") +
                       file.errorString());
    }
}

QCoro::Task<std::optional<QString>> FileSecretStore::read(QString keyArg) {
    const QString key = std::move(keyArg);
    co_return readNow(key);
}

QCoro::Task<> FileSecretStore::write(QString keyArg, QString valueArg) {
    const QString key = std::move(keyArg);
    const QString value = std::move(valueArg);
    writeNow(key, value);
    co_return;
}

}  // namespace orvanta
