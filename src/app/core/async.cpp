#include "core/async.h"

#include "core/errors.h"
#include "core/lifetime.h"
#include "core/logging.h"

#include <QMetaObject>

namespace orvanta {

namespace {
QCoro::Task<> logFailure(QCoro::Task<> task, const QLoggingCategory& category, QString what) {
    try {
        co_await std::move(task);
    } catch (const OwnerGone&) {
        // Its owner went while it waited: the quiet end of work nobody waits for any more.
    } catch (const std::exception& e) {
        qCDebug(category).noquote() << SecretRegistry::mask(what + QStringLiteral(": ") + errorText(e));
    } catch (...) {
        qCDebug(category).noquote() << what + QStringLiteral(": unknown error");
    }
}
}  // namespace

void detach(QCoro::Task<> task, const QLoggingCategory& category, QString what) {
    // A QCoro task starts eagerly and runs to its first suspension here; the wrapper owns it
    // from then on and frees itself when it ends.
    logFailure(std::move(task), category, std::move(what));
}

void postTo(QObject* context, std::function<void()> fn) {
    QMetaObject::invokeMethod(context, std::move(fn), Qt::QueuedConnection);
}

}  // namespace orvanta
