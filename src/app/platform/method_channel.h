#pragma once

#include "core/errors.h"
#include "core/lifetime.h"

#include <QObject>
#include <QString>
#include <QVariant>

#include <qcoro/qcorotask.h>

#include <functional>
#include <map>
#include <memory>

namespace orvanta {

// Method channels connect the application to the native side of the program (the desktop host's
// recorder, a torch on phone builds). They run in-process: a channel name maps to one handler,
// values are QVariants (maps with string keys, strings, numbers, booleans and QByteArray for
// byte blocks), and every reply reaches the caller on the registry's thread, later than the call.

// One call as the handler sees it.
struct MethodCall {
    QString method;
    QVariant arguments;
};

// What a call answered.
struct MethodReply {
    enum class Kind { success, error, notImplemented };
    Kind kind = Kind::success;
    QVariant result;   // success
    QString code;      // error
    QString message;   // error
    QVariant details;  // error
};

// An error reply. Its text form holds the code and the message.
class MethodChannelError : public AppError {
public:
    MethodChannelError(const QString& code, const QString& message, const QVariant& details = {});

    const QString& code() const { return _code; }
    const QString& errorMessage() const { return _message; }
    const QVariant& details() const { return _details; }

private:
    QString _code;
    QString _message;
    QVariant _details;
};

// The call found no handler for the channel, or the handler does not implement the method:
// the program runs without the native part that would answer it.
class MissingPluginError : public AppError {
public:
    MissingPluginError(const QString& channel, const QString& method);
};

class MethodChannelRegistry;
namespace detail {
struct MethodReplyMailbox;
}

// The handler's side of one call. Copies share one reply; the first answer counts and later ones
// are ignored. It may be kept and answered later, from any thread. When the last copy goes away
// unanswered the caller gets the error "no_reply" instead of waiting for ever.
class MethodResult {
public:
    void success(QVariant result = {}) const;
    void error(const QString& code, const QString& message = {}, QVariant details = {}) const;
    void notImplemented() const;

private:
    friend class MethodChannelRegistry;
    struct State;
    explicit MethodResult(std::shared_ptr<State> state) : _state(std::move(state)) {}
    std::shared_ptr<State> _state;
};

using MethodCallHandler = std::function<void(const MethodCall&, MethodResult)>;
using MethodReplyCallback = std::function<void(const MethodReply&)>;

// The process's channel registry (the engine's "binary messenger"). Lives on the main thread;
// handlers are called there.
class MethodChannelRegistry final : public QObject {
    Q_OBJECT
public:
    explicit MethodChannelRegistry(QObject* parent = nullptr);
    ~MethodChannelRegistry() override;

    // Installs the handler of `channel`, replacing any earlier one; an empty handler removes it.
    void setMethodCallHandler(const QString& channel, MethodCallHandler handler);
    bool hasHandler(const QString& channel) const;

    // Calls `method` on `channel`. The handler runs now, on this thread; `onReply` runs later on
    // this thread with the answer (never inside this call), unless the registry is gone by then.
    void send(const QString& channel, const QString& method, const QVariant& arguments,
              MethodReplyCallback onReply);

    // The same as a task: gives the success value, or throws MethodChannelError for an error
    // reply and MissingPluginError for a missing handler or a method it does not implement.
    // When the registry goes before the answer comes, the call ends with OwnerGone ("Bad state:
    // disposed"); a handler that keeps its result without ever answering holds the call until
    // then.
    QCoro::Task<QVariant> invokeMethod(QString channel, QString method, QVariant arguments = {});

private:
    Lifetime _lifetime;
    std::map<QString, MethodCallHandler> _handlers;
    std::shared_ptr<detail::MethodReplyMailbox> _mailbox;
};

}  // namespace orvanta
