#pragma once

#include "models/baby_display_mode.h"

#include <QRadialGradient>
#include <QWidget>

#include <functional>

class QLabel;
class QToolButton;

namespace orvanta {

class AppLocalizations;

// What the camera's own screen shows instead of the picture while a viewer (or the camera) has
// chosen a dark or a night-light screen: plain black, or a warm glow that lights the nursery
// softly. The "Show camera" button at the top right brings the picture back.
class BabyDisplayOverlay final : public QWidget {
    Q_OBJECT
public:
    BabyDisplayOverlay(const AppLocalizations& l10n, BabyDisplayMode mode,
                       std::function<void()> showCamera, QWidget* parent = nullptr);

    BabyDisplayMode mode() const { return _mode; }
    void setMode(BabyDisplayMode mode);

    // The glow for a screen of `size`: centred 7.5 % of the height above the middle, a radius of
    // 1.05 times the shorter side, light amber to almost black, the last colour beyond the rim.
    static QRadialGradient nightLightGradient(QSizeF size);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void place();

    BabyDisplayMode _mode;
    QToolButton* _showCamera = nullptr;
    QLabel* _label = nullptr;
};

}  // namespace orvanta
