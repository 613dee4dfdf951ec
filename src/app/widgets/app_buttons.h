#pragma once

#include <QIcon>
#include <QString>

#include <functional>

class QHBoxLayout;
class QLabel;
class QToolButton;
class QWidget;

namespace orvanta {

// A 40 x 40 icon button with a 22 icon whose look the theme gives by `role` ("icon", "header",
// "hangup"); the tooltip is also its accessible name.
QToolButton* makeIconButton(QWidget* parent, const QString& objectName, const QIcon& icon, const QString& tooltip,
                            const QString& role);

// The title bar of a screen opened on top of another: a back button ("backButton", runs `back`)
// and the title ("title").
QHBoxLayout* makeTitleBar(QWidget* screen, const QString& title, std::function<void()> back);

// Makes `label` a bold heading `scale` times the normal text size.
void makeHeading(QLabel* label, double scale);

}  // namespace orvanta
