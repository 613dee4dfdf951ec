#include "widgets/app_buttons.h"

#include <QLabel>
#include <QToolButton>

#include <algorithm>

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

QToolButton* makeRoundDarkButton(QWidget* parent, const QString& objectName, const QIcon& icon, int size,
                                 const QString& tooltip, const QColor& fill) {
    auto* b = new QToolButton(parent);
    b->setObjectName(objectName);
    b->setIcon(icon);
    b->setIconSize(QSize(size * 11 / 20, size * 11 / 20));
    b->setFixedSize(size, size);
    b->setToolTip(tooltip);
    b->setAccessibleName(tooltip);
    b->setCursor(Qt::PointingHandCursor);
    const QString rgba = QStringLiteral("rgba(%1,%2,%3,%4)").arg(fill.red()).arg(fill.green()).arg(fill.blue());
    b->setStyleSheet(QStringLiteral("QToolButton { background: %1; border: none; border-radius: %2px; }"
                                    "QToolButton:hover { background: %3; }")
                         .arg(rgba.arg(fill.alpha()))
                         .arg(size / 2)
                         .arg(rgba.arg(std::min(255, fill.alpha() + 50))));
    return b;
}

void makeHeading(QLabel* label, double scale) {
    QFont f = label->font();
    f.setPointSizeF(f.pointSizeF() * scale);
    f.setBold(true);
    label->setFont(f);
}

}  // namespace orvanta
