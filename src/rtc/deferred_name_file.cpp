#include "rtc/deferred_name_file.h"

#include "rtc/rtc_error.h"

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace orvanta::rtc {

namespace {

// Enough for any folder: past this many "-n" names something else is wrong.
constexpr int kMaxNumberedNames = 1000;

// Big-endian unsigned integers of MP4 box headers.
quint64 readBigEndian(const unsigned char* bytes, int count) {
    quint64 value = 0;
    for (int i = 0; i < count; ++i) value = (value << 8) | bytes[i];
    return value;
}

QString systemError(int code) { return QString::fromLocal8Bit(std::strerror(code)); }

// `name` in `folder`; from n = 2 with "-n" before the extension.
QString numberedPath(const QString& folder, const QString& name, int n) {
    const QDir dir(folder);
    if (n < 2) return dir.filePath(name);
    // "talk.mp4" with n = 2 gives "talk-2.mp4". A leading dot does not start an extension, so
    // ".talk" gives ".talk-2".
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    const QString stem = dot > 0 ? name.left(dot) : name;
    const QString extension = dot > 0 ? name.mid(dot) : QString();
    return dir.filePath(QStringLiteral("%1-%2%3").arg(stem).arg(n).arg(extension));
}

}  // namespace

DeferredNameFile::DeferredNameFile(const QString& folder, const QString& name)
    : _folder(folder), _path(numberedPath(folder, name, 1)) {
    const QByteArray where = QFile::encodeName(folder);
    // O_EXCL is left out on purpose: combined with O_TMPFILE it would forbid linking the file
    // later.
    _fd = ::open(where.constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (_fd >= 0) {
        _writePath = QStringLiteral("/proc/self/fd/%1").arg(_fd);
        return;
    }
    // Saved at once, since later calls may overwrite errno.
    const int reason = errno;
    // Only a file system without unnamed files falls back; a missing or read-only folder fails.
    if (reason != EOPNOTSUPP && reason != EISDIR && reason != EINVAL) {
        throw RtcError(QStringLiteral("Could not create a file in \"%1\": %2").arg(folder, systemError(reason)));
    }
    for (int n = 1; n <= kMaxNumberedNames; ++n) {
        const QString candidate = numberedPath(folder, name, n);
        // O_EXCL makes the check and the creation one step, so an existing file yields EEXIST and
        // is never opened.
        _fd = ::open(QFile::encodeName(candidate).constData(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0666);
        if (_fd >= 0) {
            _path = candidate;
            _writePath = candidate;
            _published = true;
            return;
        }
        if (errno != EEXIST) break;
    }
    throw RtcError(QStringLiteral("Could not create \"%1\": %2").arg(_path, systemError(errno)));
}

DeferredNameFile::~DeferredNameFile() {
    // Closing is enough: a named file stays, a nameless one is freed by the system.
    if (_fd >= 0) ::close(_fd);
}

qint64 DeferredNameFile::size() const {
    struct stat st {};
    if (_fd < 0 || ::fstat(_fd, &st) != 0) return 0;
    return static_cast<qint64>(st.st_size);
}

bool DeferredNameFile::publish() {
    // Also the way out for a file that was created under its name.
    if (_published) return true;
    if (_fd < 0) {
        _error = QStringLiteral("The file was discarded");
        return false;
    }
    const QByteArray source = QFile::encodeName(_writePath);
    const QString asked = _path;
    const QString name = QDir(_folder).relativeFilePath(asked);
    for (int n = 1; n <= kMaxNumberedNames; ++n) {
        const QString candidate = numberedPath(_folder, name, n);
        // A link never replaces an existing name: two recordings can never both take one.
        if (::linkat(AT_FDCWD, source.constData(), AT_FDCWD, QFile::encodeName(candidate).constData(),
                     AT_SYMLINK_FOLLOW) == 0) {
            _path = candidate;
            _writePath = candidate;
            _published = true;
            return true;
        }
        // A taken name moves on to the next number. Other errors end the attempt with _path
        // unchanged, so publish() can be tried again.
        if (errno != EEXIST) {
            _error = QStringLiteral("Could not name the file \"%1\": %2").arg(candidate, systemError(errno));
            return false;
        }
    }
    _error = QStringLiteral("Could not name the file \"%1\": every numbered name is taken").arg(asked);
    return false;
}

void DeferredNameFile::discard() {
    // _path holds the name really taken, numbered or not. Clearing the flag and _fd afterwards
    // makes a second discard() harmless and a later publish() fail.
    if (_published) ::unlink(QFile::encodeName(_path).constData());
    _published = false;
    if (_fd >= 0) ::close(_fd);
    _fd = -1;
}

DeferredNameFile::FragmentScan DeferredNameFile::scanFragments() const {
    FragmentScan scan;
    if (_fd < 0) return scan;
    const qint64 end = size();
    qint64 at = 0;
    qint64 fragmentHeaderAt = -1;  // where a 'moof' that still waits for its data begins
    while (at < end) {
        unsigned char header[16];
        qint64 boxSize = 0;
        bool whole = at + 8 <= end && ::pread(_fd, header, 8, at) == 8;
        if (whole) {
            boxSize = static_cast<qint64>(readBigEndian(header, 4));
            if (boxSize == 1) {
                // A 64-bit size follows the type.
                whole = at + 16 <= end && ::pread(_fd, header + 8, 8, at + 8) == 8;
                const quint64 large = whole ? readBigEndian(header + 8, 8) : 0;
                whole = whole && large <= static_cast<quint64>(end);
                boxSize = static_cast<qint64>(large);
            } else if (boxSize == 0) {
                boxSize = end - at;  // the box runs to the end of the file
            }
            // A box that claims more than the file has is where the writing stopped.
            whole = whole && boxSize >= 8 && boxSize <= end - at;
        }
        if (!whole) {
            // Cut off here: what whole boxes there are end before this one, or before the
            // fragment header whose data this was.
            scan.cutOff = true;
            scan.wholeEnd = fragmentHeaderAt >= 0 ? fragmentHeaderAt : at;
            return scan;
        }
        if (std::memcmp(header + 4, "mdat", 4) == 0 && fragmentHeaderAt >= 0) scan.wholeFragment = true;
        fragmentHeaderAt = std::memcmp(header + 4, "moof", 4) == 0 ? at : -1;
        at += boxSize;
    }
    scan.wholeEnd = fragmentHeaderAt >= 0 ? fragmentHeaderAt : at;
    scan.cutOff = fragmentHeaderAt >= 0;
    return scan;
}

bool DeferredNameFile::holdsWholeFragment() const { return scanFragments().wholeFragment; }

bool DeferredNameFile::keepOnlyWhenPlayable() {
    if (_fd < 0) return false;
    const FragmentScan scan = scanFragments();
    if (!scan.wholeFragment) {
        discard();
        return false;
    }
    // A file that ends inside a fragment is cut back to its last whole one: players refuse a
    // file whose last fragment header is cut short, and would lose every fragment before it.
    if (scan.cutOff && ::ftruncate(_fd, scan.wholeEnd) != 0) {
        _error = QStringLiteral("Could not cut \"%1\" back to its whole fragments: %2").arg(_path, systemError(errno));
    }
    return true;
}

}  // namespace orvanta::rtc
