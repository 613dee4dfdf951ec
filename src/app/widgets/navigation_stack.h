#pragma once

#include <QStackedWidget>

namespace orvanta {

// The screens the user went through, the newest on top and shown. A screen taken off the stack is
// deleted from the event loop, so a screen may close itself from inside its own handlers; its
// destroyed() signal tells an opener that it has closed.
class NavigationStack final : public QStackedWidget {
    Q_OBJECT
public:
    using QStackedWidget::QStackedWidget;

    // Takes ownership and shows `screen`.
    void push(QWidget* screen);
    // Closes the top screen, unless it is the first one.
    void pop();
    // Closes the top screen and shows `screen` in its place.
    void replaceTop(QWidget* screen);
    // Closes every screen above the first one.
    void popToFirst();

    QWidget* top() const { return count() ? widget(count() - 1) : nullptr; }
    int depth() const { return count(); }

Q_SIGNALS:
    void topChanged(QWidget* top);

private:
    void drop(QWidget* screen);
};

}  // namespace orvanta
