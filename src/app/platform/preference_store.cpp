/*
 * Reads and writes typed preferences through two virtual calls, value and write, with one store in
 * memory and one in a JSON file. The file store reads its file once, in the constructor, and
 * answers later reads from _values. A write builds the changed map, puts all of it on disk through
 * writeFileAtomically, and only then takes it over in memory. A file that does not parse is moved
 * to damagedName.
 */
#include "platform/preference_store.h"

#include "core/errors.h"
#include "core/logging.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>

#include <cmath>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace orvanta {

namespace {
// The cause in the text comes from errno, so the caller must get here with errno still holding the
// failed call's value.
[[noreturn]] void failWrite(const QString& what) {
    throw AppError(QStringLiteral("Cannot write preferences: ") + what + QStringLiteral(": ") +
                   QString::fromLocal8Bit(std::strerror(errno)));
}

// Writes a sibling temporary file in full, syncs it, and renames it over `path`. Every system
// call is checked: a short write (full disk, file size limit) must never replace good data.
// (QSaveFile was not enough: it committed a truncated file after a short write.)
void writeFileAtomically(const QString& path, const QByteArray& bytes) {
    const QString dir = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(dir)) {
        errno = EACCES;
        failWrite(dir);
    }
    // Placed beside the target, because rename is atomic only within one file system. mkstemp
    // fills in the X's in place, so tmpl then holds the real name that unlink and rename need.
    QByteArray tmpl = QFile::encodeName(path + QStringLiteral(".XXXXXX"));
    const int fd = ::mkstemp(tmpl.data());
    if (fd < 0) failWrite(QStringLiteral("temporary file"));
    auto fail = [&](const QString& what) {
        const int saved = errno;
        ::close(fd);
        ::unlink(tmpl.constData());
        errno = saved;
        failWrite(what);
    };
    const char* data = bytes.constData();
    qint64 left = bytes.size();
    // write may take less than it was given: if 4096 of 10000 bytes go out, the next round sends
    // the remaining 5904. An interrupted call is repeated.
    while (left > 0) {
        const ssize_t n = ::write(fd, data, static_cast<size_t>(left));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) fail(QStringLiteral("write"));
        data += n;
        left -= n;
    }
    // Comes before the rename, or a crash could leave the final name on a file whose data never
    // reached the disk.
    if (::fsync(fd) != 0) fail(QStringLiteral("sync"));
    if (::fchmod(fd, 0600) != 0) fail(QStringLiteral("permissions"));
    // From here on fail cannot be used: it would close fd a second time.
    if (::close(fd) != 0) {
        ::unlink(tmpl.constData());
        failWrite(QStringLiteral("close"));
    }
    if (::rename(tmpl.constData(), QFile::encodeName(path).constData()) != 0) {
        const int saved = errno;
        ::unlink(tmpl.constData());
        errno = saved;
        failWrite(QStringLiteral("rename"));
    }
}
}  // namespace

QString damagedName(const QString& name) { return name + QStringLiteral(".damaged"); }

// Makes two separate writes: if the second throws, the value stands under both names, and a repeat
// writes the same copy again. A missing key changes nothing.
void PreferenceStore::setAside(const QString& key, const QString& reason) {
    const auto damaged = value(key);
    if (!damaged) return;
    qCWarning(lcSettings).noquote() << key + QStringLiteral(" unreadable, kept as ") + damagedName(key) +
                                           QStringLiteral(": ") + reason;
    // Kept before it is removed: a failure in between leaves it in place, never lost.
    write(damagedName(key), *damaged);
    write(key, std::nullopt);
}

// A value of another type reads like a missing one, although contains still returns true for it.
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

// A missing file is a normal empty start, but one that exists and cannot be opened throws:
// starting empty there would let the next write replace contents that were never read.
FilePreferenceStore::FilePreferenceStore(QString path) : _path(std::move(path)) {
    QFile file(_path);
    if (!file.exists()) return;
    if (!file.open(QIODevice::ReadOnly)) {
        throw AppError(QStringLiteral("Cannot read preferences: ") + file.errorString());
    }
    QJsonParseError err{};
    const auto doc = QJsonDocument::fromJson(file.readAll(), &err);
    if (err.error != QJsonParseError::NoError || !doc.isObject()) {
        qCWarning(lcSettings).noquote() << QStringLiteral("Preferences unreadable, kept as ") + damagedName(_path) +
                                               QStringLiteral(", starting empty: ") + err.errorString();
        file.close();
        // QFile::rename refuses an existing target, so the older damaged copy has to go first.
        QFile::remove(damagedName(_path));
        QFile::rename(_path, damagedName(_path));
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

    writeFileAtomically(_path, bytes);
    // Only a committed file changes what we hold in memory.
    _values = std::move(next);
}

}  // namespace orvanta
