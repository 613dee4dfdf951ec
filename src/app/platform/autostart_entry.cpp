/*
 * Turns a command line into a desktop entry in the user's autostart folder, and finds out from
 * that file whether the entry is on. The file is the only state: nothing is cached, so a change
 * the desktop makes to it shows at the next enabled() call. enable() builds the Exec value through
 * execLine(), which quotes each argument on its own, and then replaces the whole file.
 */
#include "platform/autostart_entry.h"

#include "core/errors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include <algorithm>

namespace orvanta {

namespace {

// The Exec key's quoting: an argument with a reserved character goes in double quotes, with `"`,
// backquote, `$` and `\` escaped by a backslash; `%` is doubled, as field codes start with it.
QString quoteArgument(QString arg) {
    // A percent sign alone does not call for quotes: 50% leaves here as 50%% without them.
    arg.replace(QLatin1Char('%'), QStringLiteral("%%"));
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    // An empty argument needs the quotes too, or it would vanish between the joining spaces.
    const bool needsQuotes = arg.isEmpty() || std::any_of(arg.begin(), arg.end(), [](QChar c) {
                                 return reserved.contains(c);
                             });
    if (!needsQuotes) return arg;
    // Two rounds of escaping: a$b gets one backslash before the dollar in the loop and has two in
    // the file. A backslash of the argument itself ends up as four.
    QString quoted;
    for (QChar c : arg) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') ||
            c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        quoted += c;
    }
    // The desktop entry's string escapes come on top: a backslash is written twice.
    quoted.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

}  // namespace

AutostartEntry::AutostartEntry() : _path(defaultPath()) {}

QString AutostartEntry::defaultPath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/autostart/") + kFileName;
}

QString AutostartEntry::execLine(const QStringList& command) {
    QStringList parts;
    for (const QString& arg : command) parts << quoteArgument(arg);
    return parts.join(QLatin1Char(' '));
}

bool AutostartEntry::enabled() const {
    QFile file(_path);
    // A missing entry and one that cannot be read both count as off.
    if (!file.open(QIODevice::ReadOnly)) return false;
    for (const QByteArray& raw : file.readAll().split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.startsWith("Hidden=") && line.mid(7).trimmed() == "true") return false;
    }
    return true;
}

// An existing entry is overwritten, so one the desktop had hidden is on again afterwards.
void AutostartEntry::enable(const QStringList& command) const {
    const QString dir = QFileInfo(_path).absolutePath();
    if (!QDir().mkpath(dir)) throw AppError(QStringLiteral("Cannot create ") + dir);
    const QString text = QStringLiteral(
                             "[Desktop Entry]\n"
                             "Type=Application\n"
                             "Name=Orvanta camera\n"
                             "Name[sk]=Kamera Orvanta\n"
                             "Comment=Starts Orvanta as this computer\u2019s camera\n"
                             "Comment[sk]=Spustí Orvantu ako kameru tohto počítača\n"
                             "Exec=%1\n"
                             "Icon=orvanta\n"
                             "Terminal=false\n"
                             "X-GNOME-Autostart-enabled=true\n")
                             .arg(execLine(command));
    // QSaveFile writes to a temporary file and puts it in place at commit(), so a failed write
    // leaves the earlier entry as it was.
    QSaveFile file(_path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text.toUtf8()) < 0 || !file.commit()) {
        throw AppError(QStringLiteral("Cannot write ") + _path + QStringLiteral(": ") +
                       file.errorString());
    }
}

void AutostartEntry::disable() const {
    QFile file(_path);
    if (file.exists() && !file.remove()) {
        throw AppError(QStringLiteral("Cannot remove ") + _path + QStringLiteral(": ") +
                       file.errorString());
    }
}

}  // namespace orvanta
