#pragma once

#include "notifier.h"

namespace orvanta::server {

// The default notifier: one log line per alert, naming devices by fingerprint only.
class LogNotifier : public Notifier {
public:
    void notify(const MotionAlert& alert) override;
};

}  // namespace orvanta::server
