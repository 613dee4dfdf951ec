#pragma once

#include <QColor>
#include <QVariantAnimation>
#include <QWidget>

namespace orvanta {

// A small turning arc shown in place of a button's text while its action runs.
class BusySpinner final : public QWidget {
    Q_OBJECT
public:
    explicit BusySpinner(QColor color = Qt::white, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QColor _color;
    QVariantAnimation _turn;
};

}  // namespace orvanta
