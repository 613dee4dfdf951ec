#pragma once

#include <QString>

#include <memory>
#include <vector>

namespace orvanta::rtc::gst {

// Something bound to an owner's lifetime: told once when it ends.
class LifetimeWaiter {
public:
    virtual ~LifetimeWaiter() = default;
    virtual void ownerGone(const QString& reason) = 0;
};

class LifetimeState;

// What a wait holds of its owner: whether the owner has gone, and why. Copyable; it never keeps
// the owner alive. A default token belongs to no owner and never ends.
class LifetimeToken {
public:
    LifetimeToken() = default;

    bool ended() const;
    QString reason() const;
    // `waiter` is told when the owner goes (at once if it has). Held weakly: a waiter that dies
    // first is simply skipped.
    void bind(const std::shared_ptr<LifetimeWaiter>& waiter) const;

private:
    friend class Lifetime;
    explicit LifetimeToken(std::shared_ptr<LifetimeState> state) : _state(std::move(state)) {}
    std::shared_ptr<LifetimeState> _state;
};

// The lifetime of one owner (a peer connection, one of its transports, a track). The owner's
// close() or destructor ends it; every wait bound to its token then ends with RtcError(reason),
// and a wait whose result is already on its way still ends that way, so none of the owner's
// code after an await runs once the owner has gone. A lifetime made with a parent token ends
// with its parent too (with the parent's reason). Main thread.
class Lifetime {
public:
    explicit Lifetime(QString reason, LifetimeToken parent = {});
    // Ends with the reason given at construction, if nothing ended it before.
    ~Lifetime();
    Lifetime(const Lifetime&) = delete;
    Lifetime& operator=(const Lifetime&) = delete;

    // The first end counts; later calls change nothing.
    void end();
    void end(const QString& reason);
    bool ended() const;
    LifetimeToken token() const { return LifetimeToken(_state); }

private:
    class ParentLink;

    const QString _reason;
    std::shared_ptr<LifetimeState> _state;
    std::shared_ptr<ParentLink> _parentLink;
};

}  // namespace orvanta::rtc::gst
