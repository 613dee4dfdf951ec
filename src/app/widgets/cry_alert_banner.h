#pragma once

#include "models/alert_kind.h"

#include <QWidget>

#include <optional>

class QGraphicsOpacityEffect;
class QLabel;
class QPropertyAnimation;
class QToolButton;

namespace orvanta {

class AppLocalizations;

// The red strip over a camera's picture while one of its alerts shows: the reason's icon and text
// and a close button. It is shown while the
// caller says the alert is active and the user has not closed it; the next alert start brings a
// closed banner back. Showing and hiding slide and fade over kAnimationMs. Its owner places it
// (top of the picture) with place(); it sizes its own height.
class CryAlertBanner final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kAnimationMs = 280;

    CryAlertBanner(const AppLocalizations& l10n, bool compact, QWidget* parent = nullptr);

    // The caller's wish (armed, the camera's alert flag, its link connected) and the reason.
    void setInput(bool active, std::optional<AlertKind> reason);
    void setCompact(bool compact);
    // Where the strip sits when shown: the top-left corner and width inside the parent.
    void place(QPoint topLeft, int width);

    // Whether the banner is (or is becoming) visible: active and not closed by the user.
    bool wanted() const { return _active && !_dismissed; }
    QString text() const;

Q_SIGNALS:
    // The user closed it; the owner clears the camera's alert.
    void dismissed();

private:
    // Shows or hides (sliding and fading) so that the banner matches wanted().
    void follow();
    void updateContent();
    void layOut();
    QPoint shownPos() const;
    QPoint hiddenPos() const;

    // Members are the implementation's; these two carry the visible-state rule.
    bool _active = false;
    bool _dismissed = false;
    const AppLocalizations& _l10n;
    bool _compact;
    std::optional<AlertKind> _reason;
    QString _text;
    // Where the strip sits when shown, as the owner placed it.
    QPoint _anchor;
    int _anchorWidth = 0;
    // The look the banner is in or moving to: shown or hidden.
    bool _shown = false;
    QLabel* _icon = nullptr;
    QLabel* _label = nullptr;
    QToolButton* _close = nullptr;
    QGraphicsOpacityEffect* _opacity = nullptr;
    QPropertyAnimation* _slide = nullptr;
    QPropertyAnimation* _fade = nullptr;
};

}  // namespace orvanta
