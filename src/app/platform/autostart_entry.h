#pragma once

#include <QString>
#include <QStringList>

namespace orvanta {

// "Start as camera when I log in": an XDG autostart entry that the desktop session runs at every
// login, $XDG_CONFIG_HOME/autostart/orvanta-camera.desktop (~/.config/autostart/...).
class AutostartEntry {
public:
    static inline const QString kFileName = QStringLiteral("orvanta-camera.desktop");

    // The entry of the user's session, where $XDG_CONFIG_HOME says.
    AutostartEntry();
    explicit AutostartEntry(QString path) : _path(std::move(path)) {}

    static QString defaultPath();
    const QString& path() const { return _path; }

    // The entry is there and not switched off ("Hidden=true", as desktops do when the user turns
    // it off in their own settings).
    bool enabled() const;
    // Writes the entry to run `command` (the program, then its arguments); throws AppError.
    void enable(const QStringList& command) const;
    // Removes the entry; one that is not there is fine. Throws AppError when it cannot.
    void disable() const;

    // `command` as the Exec key of a desktop entry writes it: each argument quoted where needed.
    static QString execLine(const QStringList& command);

private:
    QString _path;
};

}  // namespace orvanta
