/*
 * Keeps the screens in a QStackedWidget whose last index is the top, and announces each new top
 * once it is current.
 */
#include "widgets/navigation_stack.h"

namespace orvanta {

void NavigationStack::push(QWidget* screen) {
    addWidget(screen);
    setCurrentWidget(screen);
    screen->setFocus();
    Q_EMIT topChanged(screen);
}

void NavigationStack::drop(QWidget* screen) {
    removeWidget(screen);
    screen->hide();
    screen->deleteLater();
}

void NavigationStack::pop() {
    if (count() <= 1) return;
    drop(top());
    setCurrentIndex(count() - 1);
    Q_EMIT topChanged(top());
}

void NavigationStack::replaceTop(QWidget* screen) {
    QWidget* old = top();
    // The new screen is shown before the old one goes, so the screen beneath does not appear in
    // between.
    addWidget(screen);
    setCurrentWidget(screen);
    if (old) drop(old);
    screen->setFocus();
    Q_EMIT topChanged(screen);
}

void NavigationStack::popToFirst() {
    while (count() > 1) drop(top());
    setCurrentIndex(0);
    Q_EMIT topChanged(top());
}

}  // namespace orvanta
