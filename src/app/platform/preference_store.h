#pragma once

#include <QJsonValue>
#include <QString>

#include <map>
#include <optional>

namespace orvanta {

// Where something that could not be read is kept: beside it, under its name + ".damaged",
// replacing an older one. Nothing overwrites it there, a person can look at it, and the app goes
// on without it. Used for the whole preference file and for single values alike.
QString damagedName(const QString& name);

// The device's key-value preference store. Values are strings, booleans or integers, as the
// keys' owners store them. Every write is durable when the call returns and throws AppError on
// failure, leaving the previous values in place.
class PreferenceStore {
public:
    virtual ~PreferenceStore() = default;

    std::optional<QString> getString(const QString& key) const;
    std::optional<bool> getBool(const QString& key) const;
    std::optional<qint64> getInt(const QString& key) const;
    bool contains(const QString& key) const { return value(key).has_value(); }

    void setString(const QString& key, const QString& value) { write(key, QJsonValue(value)); }
    void setBool(const QString& key, bool value) { write(key, QJsonValue(value)); }
    void setInt(const QString& key, qint64 value) { write(key, QJsonValue(value)); }
    void remove(const QString& key) { write(key, std::nullopt); }
    // Moves a value that its owner could not read to damagedName(key); throws like a write.
    void setAside(const QString& key, const QString& reason);

protected:
    virtual std::optional<QJsonValue> value(const QString& key) const = 0;
    // Sets (or, with nullopt, removes) one key.
    virtual void write(const QString& key, const std::optional<QJsonValue>& value) = 0;
};

// For tests: values in memory; failNextWrites makes the next writes throw like a full disk.
class MemoryPreferenceStore final : public PreferenceStore {
public:
    int failNextWrites = 0;
    int writeCount = 0;

protected:
    std::optional<QJsonValue> value(const QString& key) const override;
    void write(const QString& key, const std::optional<QJsonValue>& value) override;

private:
    std::map<QString, QJsonValue> _values;
};

// A JSON file in the user's config directory. Each write replaces the file atomically (a
// temporary file renamed over the old one), so a crash or a failed write never loses the
// previous values.
class FilePreferenceStore final : public PreferenceStore {
public:
    explicit FilePreferenceStore(QString path);

    // $XDG_CONFIG_HOME/orvanta/preferences.json (or ~/.config/...).
    static QString defaultPath();
    const QString& path() const { return _path; }

protected:
    std::optional<QJsonValue> value(const QString& key) const override;
    void write(const QString& key, const std::optional<QJsonValue>& value) override;

private:
    QString _path;
    std::map<QString, QJsonValue> _values;
};

}  // namespace orvanta
