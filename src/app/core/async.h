#pragma once

#include <QLoggingCategory>
#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>

namespace orvanta {

// Starts `task` without waiting for it. A failure is logged as "<what>: <error>" on `category`
// instead of being lost; a task whose owner went (OwnerGone) ends silently. The task keeps running
// on its own: its waits must be bound to its owner's lifetime (core/lifetime.h).
void detach(QCoro::Task<> task, const QLoggingCategory& category, QString what);

// Runs `fn` later on the event loop of `context`'s thread, unless `context` is destroyed first.
// Media threads use this to hand results to the main thread.
void postTo(QObject* context, std::function<void()> fn);

}  // namespace orvanta
