/*
 * Spreads the end of one owner to everything bound to it. A Lifetime and its tokens share one
 * LifetimeState, so a token can still report the end and its reason after the Lifetime is
 * destroyed. A child joins its parent as an ordinary waiter through ParentLink, so an end reaches
 * children by the same path as waits.
 */
#include "rtc/gst/lifetime.h"

#include <algorithm>

namespace orvanta::rtc::gst {

class LifetimeState {
public:
    bool ended = false;
    QString reason;

    void bind(const std::shared_ptr<LifetimeWaiter>& waiter) {
        if (ended) {
            waiter->ownerGone(reason);
            return;
        }
        // Waits come and go with every call; forget the finished ones as new ones arrive.
        std::erase_if(_waiters, [](const std::weak_ptr<LifetimeWaiter>& w) { return w.expired(); });
        _waiters.push_back(waiter);
    }

    void end(const QString& why) {
        if (ended) return;
        // Set before the waiters run, so an end() from inside a callback returns at once and a
        // bind() is answered at once rather than stored.
        ended = true;
        reason = why;
        for (const auto& weak : std::exchange(_waiters, {})) {
            if (auto waiter = weak.lock()) waiter->ownerGone(reason);
        }
    }

private:
    std::vector<std::weak_ptr<LifetimeWaiter>> _waiters;
};

// Ends a child lifetime with its parent.
class Lifetime::ParentLink final : public LifetimeWaiter {
public:
    explicit ParentLink(std::weak_ptr<LifetimeState> child) : _child(std::move(child)) {}
    void ownerGone(const QString& reason) override {
        if (auto child = _child.lock()) child->end(reason);
    }

private:
    std::weak_ptr<LifetimeState> _child;
};

bool LifetimeToken::ended() const { return _state && _state->ended; }

QString LifetimeToken::reason() const { return _state ? _state->reason : QString(); }

void LifetimeToken::bind(const std::shared_ptr<LifetimeWaiter>& waiter) const {
    if (_state) _state->bind(waiter);
}

Lifetime::Lifetime(QString reason, LifetimeToken parent)
    : _reason(std::move(reason)), _state(std::make_shared<LifetimeState>()) {
    // Kept as a member because the parent holds waiters weakly; otherwise the link would expire
    // and the child would miss the parent's end.
    _parentLink = std::make_shared<ParentLink>(_state);
    // If the parent has already ended, the child ends right here with the parent's reason.
    parent.bind(_parentLink);
}

Lifetime::~Lifetime() { end(); }

void Lifetime::end() { end(_reason); }

void Lifetime::end(const QString& reason) { _state->end(reason); }

bool Lifetime::ended() const { return _state->ended; }

}  // namespace orvanta::rtc::gst
