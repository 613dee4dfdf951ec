#include "platform/method_channel.h"

#include "core/logging.h"

#include <QMetaObject>

#include <atomic>
#include <mutex>

namespace orvanta {

MethodChannelError::MethodChannelError(const QString& code, const QString& message,
                                       const QVariant& details)
    : AppError(QStringLiteral("MethodChannelError(%1, %2)").arg(code, message)),
      _code(code),
      _message(message),
      _details(details) {}

MissingPluginError::MissingPluginError(const QString& channel, const QString& method)
    : AppError(QStringLiteral("MissingPluginException(No implementation found for method %1 on channel %2)")
                   .arg(method, channel)) {}

namespace detail {

// Lets a reply made on any thread reach the registry's thread, or vanish once the registry is
// gone: the registry clears the target under the lock before it dies, and posting an event is
// safe from any thread while the target exists.
struct MethodReplyMailbox {
    std::mutex mutex;
    QObject* target = nullptr;

    void post(std::function<void()> fn) {
        std::lock_guard lock(mutex);
        if (target) QMetaObject::invokeMethod(target, std::move(fn), Qt::QueuedConnection);
    }
};

}  // namespace detail

struct MethodResult::State {
    std::shared_ptr<detail::MethodReplyMailbox> mailbox;
    MethodReplyCallback onReply;
    std::atomic<bool> answered{false};

    void deliver(MethodReply reply) {
        if (answered.exchange(true)) {
            qCWarning(lcApp) << "Method channel: a second reply was ignored";
            return;
        }
        mailbox->post([cb = std::move(onReply), reply = std::move(reply)] {
            if (cb) cb(reply);
        });
    }

    ~State() {
        if (!answered.load()) {
            MethodReply reply;
            reply.kind = MethodReply::Kind::error;
            reply.code = QStringLiteral("no_reply");
            reply.message = QStringLiteral("The handler did not reply");
            deliver(std::move(reply));
        }
    }
};

void MethodResult::success(QVariant result) const {
    MethodReply reply;
    reply.result = std::move(result);
    _state->deliver(std::move(reply));
}

void MethodResult::error(const QString& code, const QString& message, QVariant details) const {
    MethodReply reply;
    reply.kind = MethodReply::Kind::error;
    reply.code = code;
    reply.message = message;
    reply.details = std::move(details);
    _state->deliver(std::move(reply));
}

void MethodResult::notImplemented() const {
    MethodReply reply;
    reply.kind = MethodReply::Kind::notImplemented;
    _state->deliver(std::move(reply));
}

MethodChannelRegistry::MethodChannelRegistry(QObject* parent)
    : QObject(parent), _mailbox(std::make_shared<detail::MethodReplyMailbox>()) {
    _mailbox->target = this;
}

MethodChannelRegistry::~MethodChannelRegistry() {
    _lifetime.end();
    std::lock_guard lock(_mailbox->mutex);
    _mailbox->target = nullptr;
}

void MethodChannelRegistry::setMethodCallHandler(const QString& channel, MethodCallHandler handler) {
    if (handler)
        _handlers[channel] = std::move(handler);
    else
        _handlers.erase(channel);
}

bool MethodChannelRegistry::hasHandler(const QString& channel) const {
    return _handlers.find(channel) != _handlers.end();
}

void MethodChannelRegistry::send(const QString& channel, const QString& method,
                                 const QVariant& arguments, MethodReplyCallback onReply) {
    auto state = std::make_shared<MethodResult::State>();
    state->mailbox = _mailbox;
    state->onReply = std::move(onReply);
    MethodResult result(state);
    state.reset();

    const auto it = _handlers.find(channel);
    if (it == _handlers.end()) {
        result.notImplemented();
        return;
    }
    // Copy: a handler may replace itself while it runs.
    const MethodCallHandler handler = it->second;
    try {
        handler(MethodCall{method, arguments}, result);
    } catch (const std::exception& e) {
        qCWarning(lcApp).noquote() << "Method channel" << channel << method << "handler failed:" << errorText(e);
        result.error(QStringLiteral("handler_failed"), errorText(e));
    }
}

QCoro::Task<QVariant> MethodChannelRegistry::invokeMethod(QString channel, QString method, QVariant arguments) {
    // The reply may come late, or never, or after this registry is gone: the wait belongs to the
    // registry's lifetime, so it ends with OwnerGone when the registry goes, and a late reply
    // finds it settled and is dropped. Nothing of the registry is used after the wait.
    const Pending<MethodReply> answer(_lifetime.token());
    send(channel, method, arguments, [answer](const MethodReply& r) { answer.resolve(r); });
    MethodReply reply = co_await answer;
    switch (reply.kind) {
    case MethodReply::Kind::success:
        co_return reply.result;
    case MethodReply::Kind::error:
        throw MethodChannelError(reply.code, reply.message, reply.details);
    case MethodReply::Kind::notImplemented:
        break;
    }
    throw MissingPluginError(channel, method);
}

}  // namespace orvanta
