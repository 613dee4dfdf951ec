#pragma once

#include "models/arm_state.h"

#include <QToolButton>

namespace orvanta {

class AppLocalizations;

// A pill with the security mode's icon and text in its colour (disarmed: grey-blue, outlined
// shield; arming: orange, timer; armed: red, filled shield) and the tooltip that says what a tap
// does. The whole chip is the tap target (`clicked`).
class ArmedModeChip final : public QToolButton {
    Q_OBJECT
public:
    explicit ArmedModeChip(const AppLocalizations& l10n, QWidget* parent = nullptr);

    void setState(ArmState state);
    ArmState state() const { return _state; }

private:
    const AppLocalizations& _l10n;
    ArmState _state = ArmState::disarmed;
};

}  // namespace orvanta
