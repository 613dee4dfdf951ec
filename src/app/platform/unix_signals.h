#pragma once

#include <QObject>

#include <functional>
#include <initializer_list>

namespace orvanta {

// Delivers the given Unix signals to `handler` on the event loop of `context`'s thread. A signal
// handler may only write to a socket; the loop reads the signal number from it. Once per
// process; false when the socket pair cannot be made (the signals keep their default action).
bool deliverUnixSignals(std::initializer_list<int> signals, QObject* context, std::function<void(int)> handler);

}  // namespace orvanta
