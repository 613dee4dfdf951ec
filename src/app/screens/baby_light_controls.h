#pragma once

#include <QWidget>

#include <optional>

class QLabel;
class QToolButton;

namespace orvanta {

enum class AppIcon;
class OrvantaApp;
class WebRtcController;

struct LightControlsStyle {
    bool dark = false;      // on a dark background (fullscreen monitor)
    bool vertical = false;  // a column; horizontal = a centred row with the torch note under it
    std::optional<int> buttonSize;
    int iconSize = 22;
    int spacing = 8;
};

// The remote controls of one camera: [leading] lens ("Switch camera", lit while the front camera
// is on), torch ("Flashlight", lit while on), camera screen ("Camera screen", lit while the
// camera's display mode is not normal; opens the mode chooser) [trailing]. The horizontal form
// keeps a 22-high line under the row that shows "Turns off automatically after 1 minute" while
// the torch is on. Takes ownership of `leading` and `trailing` (may be null).
class BabyLightControls final : public QWidget {
    Q_OBJECT
public:
    BabyLightControls(OrvantaApp& app, WebRtcController& camera, LightControlsStyle style, QWidget* leading = nullptr,
                      QWidget* trailing = nullptr, QWidget* parent = nullptr);

    WebRtcController& camera() const { return _camera; }
    // Redraws from the camera's state (torch, lens, display mode).
    void refresh();

private:
    QToolButton* makeChip(const QString& objectName, const QString& label);
    void paintChip(QToolButton* chip, AppIcon icon, bool lit);

    OrvantaApp& _app;
    WebRtcController& _camera;
    LightControlsStyle _style;
    QToolButton* _lens = nullptr;
    QToolButton* _torch = nullptr;
    QToolButton* _screenMode = nullptr;
    // The torch's auto-off note under a horizontal row; none in the vertical form.
    QLabel* _torchNote = nullptr;
};

}  // namespace orvanta
