#pragma once

#include <QWidget>

#include <optional>

namespace orvanta {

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
    OrvantaApp& _app;
    WebRtcController& _camera;
};

}  // namespace orvanta
