#pragma once

#include <QObject>

namespace orvanta {

// Base of every observable object: observers connect to changed(), emitted after each change.
class Observable : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

Q_SIGNALS:
    void changed();

protected:
    void notifyListeners() { Q_EMIT changed(); }
};

}  // namespace orvanta
