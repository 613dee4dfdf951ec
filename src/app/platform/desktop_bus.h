#pragma once

#include <QString>
#include <QtGlobal>

#include <memory>
#include <optional>

namespace orvanta {

// Keeps the screen (and with it a camera's capture) from going to sleep while held.
class WakeLock {
public:
    virtual ~WakeLock() = default;
    virtual void acquire(const QString& reason) = 0;
    virtual void release() = 0;
    virtual bool held() const = 0;
};

// Shows a notification to the person at the computer.
class SystemNotifier {
public:
    virtual ~SystemNotifier() = default;
    virtual void notify(const QString& title, const QString& body) = 0;
};

// The freedesktop screen saver's Inhibit/UnInhibit on the session bus. Without a session bus or
// the service, it says so once in the log and holds nothing; that is never fatal.
class ScreenSaverWakeLock final : public WakeLock {
public:
    ~ScreenSaverWakeLock() override;
    void acquire(const QString& reason) override;
    void release() override;
    bool held() const override { return _state->wanted; }

private:
    struct State {
        bool wanted = false;
        std::optional<quint32> cookie;
        // Bumped by each acquire and release, so a late Inhibit reply for a released lock is undone.
        quint64 generation = 0;
    };
    // Shared with the reply handler, which may outlive the lock.
    std::shared_ptr<State> _state = std::make_shared<State>();
    bool _warned = false;
};

// org.freedesktop.Notifications on the session bus; an absent service is logged once.
class FreedesktopNotifier final : public SystemNotifier {
public:
    explicit FreedesktopNotifier(QString appName = QStringLiteral("Orvanta")) : _appName(std::move(appName)) {}
    void notify(const QString& title, const QString& body) override;

private:
    QString _appName;
    bool _warned = false;
};

// Shows `path` in the file manager: a file selected in its folder (freedesktop FileManager1's
// ShowItems), a folder opened (ShowFolders). Without that service the folder opens through the
// desktop's URL handler. Never through a shell.
void revealInFileManager(const QString& path);

}  // namespace orvanta
