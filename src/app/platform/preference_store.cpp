#include "platform/preference_store.h"

#include "core/errors.h"
#include "core/logging.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QStandardPaths>

#include <cmath>

namespace orvanta {

std::optional<QString> PreferenceStore::getString(const QString& key) const {
    auto v = value(key);
    if (!v || !v->isString()) return std::nullopt;
    return v->toString();
}

std::optional<bool> PreferenceStore::getBool(const QString& key) const {
    auto v = value(key);
    if (!v || !v->isBool()) return std::nullopt;
    return v->toBool();
}

std::optional<qint64> PreferenceStore::getInt(const QString& key) const {
    auto v = value(key);
    if (!v || !v->isDouble()) return std::nullopt;
    const double d = v->toDouble();
    if (!std::isfinite(d)) return std::nullopt;
    return static_cast<qint64>(d);
}

std::optional<QJsonValue> MemoryPreferenceStore::value(const QString& key) const {
    auto it = _values.find(key);
    if (it == _values.end()) return std::nullopt;
    return it->second;
}

void MemoryPreferenceStore::write(const QString& key, const std::optional<QJsonValue>& value) {
    if (failNextWrites > 0) {
        --failNextWrites;
        throw AppError(QStringLiteral("Preference write failed"));
    }
    ++writeCount;
    if (value)
        _values[key] = *value;
    else
        _values.erase(key);
}

FilePreferenceStore::FilePreferenceStore(QString path) : _path(std::move(path)) {
    QFile file(_path);
    if (!file.exists()) return;
    if (!file.open(QIODevice::ReadOnly)) {
        throw AppError(QStringLiteral("Cannot read preferences: ") + file.errorString());
    }
    QJsonParseError err{};
    const auto doc = QJsonDocument::fromJson(file.readAll(), &err);
    if (err.error != QJsonParseError::NoError || !doc.isObject()) {
        // A damaged file is kept aside for inspection, and the app starts with defaults.
        qCWarning(lcSettings) << "Preferences unreadable, starting empty:" << err.errorString();
        file.close();
        QFile::remove(_path + QStringLiteral(".damaged"));
        QFile::rename(_path, _path + QStringLiteral(".damaged"));
        return;
    }
    const auto obj = doc.object();
    for (auto it = obj.begin(); it != obj.end(); ++it) _values[it.key()] = it.value();
}

QString FilePreferenceStore::defaultPath() {
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return base + QStringLiteral("/orvanta/preferences.json");
}

std::optional<QJsonValue> FilePreferenceStore::value(const QString& key) const {
    auto it = _values.find(key);
    if (it == _values.end()) return std::nullopt;
    return it->second;
}

void FilePreferenceStore::write(const QString& key, const std::optional<QJsonValue>& value) {
    auto next = _values;
    if (value)
        next[key] = *value;
    else
        next.erase(key);

    QJsonObject obj;
    for (const auto& [k, v] : next) obj.insert(k, v);
    const QByteArray bytes = QJsonDocument(obj).toJson(QJsonDocument::Indented);

    QDir().mkpath(QFileInfo(_path).absolutePath());
    QSaveFile file(_path);
    if (!file.open(QIODevice::WriteOnly)) {
        throw AppError(QStringLiteral("Cannot write preferences: ") + file.errorString());
    }
    if (file.write(bytes) != bytes.size() || !file.commit()) {
        const QString why = file.errorString();
        file.cancelWriting();
        throw AppError(QStringLiteral("Cannot write preferences: ") + why);
    }
    // Only a committed file changes what we hold in memory.
    _values = std::move(next);
}

}  // namespace orvanta
