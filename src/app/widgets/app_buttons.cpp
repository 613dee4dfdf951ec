#include "widgets/app_buttons.h"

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

void makeHeading(QLabel* label, double scale) {
    QFont f = label->font();
    f.setPointSizeF(f.pointSizeF() * scale);
    f.setBold(true);
    label->setFont(f);
}

}  // namespace orvanta
