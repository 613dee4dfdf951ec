#pragma once

#include <QColor>
#include <QIcon>
#include <QString>

class QLabel;
class QToolButton;
class QWidget;

namespace orvanta {

// A 40 x 40 icon button with a 22 icon whose look the theme gives by `role` ("icon", "header",
// "hangup"); the tooltip is also its accessible name.
QToolButton* makeIconButton(QWidget* parent, const QString& objectName, const QIcon& icon, const QString& tooltip,
                            const QString& role);

// A round button of `size` with a white icon on translucent black, for controls over a picture;
// `fill` replaces the black (the red of hang-up).
QToolButton* makeRoundDarkButton(QWidget* parent, const QString& objectName, const QIcon& icon, int size,
                                 const QString& tooltip, const QColor& fill = QColor(0, 0, 0, 150));

// Makes `label` a bold heading `scale` times the normal text size.
void makeHeading(QLabel* label, double scale);

}  // namespace orvanta
