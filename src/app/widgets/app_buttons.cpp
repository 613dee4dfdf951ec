/*
 * Builds ready-made Qt widgets for the screens: makeTitleBar takes its back button from
 * makeIconButton and its title size from makeHeading. Both widgets get the screen as parent at
 * once, so it owns them even before the caller installs the returned row in a layout.
 */
#include "widgets/app_buttons.h"

#include "widgets/icons.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>

namespace orvanta {

QToolButton* makeIconButton(QWidget* parent, const QString& objectName, const QIcon& icon, const QString& tooltip,
                            const QString& role) {
    auto* b = new QToolButton(parent);
    b->setObjectName(objectName);
    b->setProperty("role", role);
    b->setIcon(icon);
    b->setIconSize(QSize(22, 22));
    b->setFixedSize(40, 40);
    b->setToolTip(tooltip);
    b->setAccessibleName(tooltip);
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

QHBoxLayout* makeTitleBar(QWidget* screen, const QString& title, std::function<void()> back) {
    auto* bar = new QHBoxLayout;
    auto* button = makeIconButton(screen, QStringLiteral("backButton"),
                                  appIcon(AppIcon::back, screen->palette().color(QPalette::WindowText)), QString(),
                                  QStringLiteral("icon"));
    // The screen is the context object, so the connection ends with it. `back` is called unchecked
    // and must hold a callable.
    QObject::connect(button, &QToolButton::clicked, screen, [back = std::move(back)] { back(); });
    bar->addWidget(button);
    auto* label = new QLabel(title, screen);
    label->setObjectName(QStringLiteral("title"));
    makeHeading(label, 1.5);
    bar->addWidget(label, 1);
    return bar;
}

// Scales the font the label has now, so repeated calls multiply: 10 pt at 1.5 becomes 15, then
// 22.5.
void makeHeading(QLabel* label, double scale) {
    QFont f = label->font();
    f.setPointSizeF(f.pointSizeF() * scale);
    f.setBold(true);
    label->setFont(f);
}

}  // namespace orvanta
