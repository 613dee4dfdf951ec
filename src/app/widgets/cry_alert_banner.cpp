#include "widgets/cry_alert_banner.h"

#include "l10n/app_localizations.h"
#include "l10n/toolkit_texts.h"
#include "theme/app_theme.h"
#include "widgets/icons.h"
#include "widgets/text_fit.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPropertyAnimation>
#include <QToolButton>

namespace orvanta {

namespace {
// The gap a compact banner keeps from the picture's top and sides.
constexpr int kCompactGap = 6;
}  // namespace

CryAlertBanner::CryAlertBanner(const AppLocalizations& l10n, bool compact, QWidget* parent)
    : QWidget(parent), _l10n(l10n), _compact(compact) {
    setObjectName(QStringLiteral("cryAlertBanner"));
    // A plain QWidget subclass does not draw its style sheet background without this, and the red
    // bar would be missing.
    setAttribute(Qt::WA_StyledBackground);
    auto* row = new QHBoxLayout(this);
    _icon = new QLabel(this);
    _icon->setObjectName(QStringLiteral("alertIcon"));
    row->addWidget(_icon, 0, Qt::AlignVCenter);
    _label = new QLabel(this);
    _label->setObjectName(QStringLiteral("alertText"));
    _label->setWordWrap(false);
    // The label asks for no width of its own and takes what the row has left; layOut cuts the text
    // to fit that.
    _label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(_label, 1, Qt::AlignVCenter);
    _close = new QToolButton(this);
    _close->setObjectName(QStringLiteral("alertClose"));
    _close->setAutoRaise(true);
    _close->setCursor(Qt::PointingHandCursor);
    // The toolkit's own word, in the app's language.
    const QString closeText = toolkitText("Close");
    _close->setToolTip(closeText);
    _close->setAccessibleName(closeText);
    _close->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; border-radius: 14px; }"
                                         "QToolButton:hover { background: rgba(255,255,255,40); }"));
    row->addWidget(_close, 0, Qt::AlignVCenter);
    connect(_close, &QToolButton::clicked, this, [this] {
        // The flag is stored and follow has run before the signal, so a listener that calls back
        // into the banner finds the dismissal recorded.
        _dismissed = true;
        follow();
        Q_EMIT dismissed();
    });

    _opacity = new QGraphicsOpacityEffect(this);
    _opacity->setOpacity(0.0);
    setGraphicsEffect(_opacity);
    _slide = new QPropertyAnimation(this, "pos", this);
    _slide->setDuration(kAnimationMs);
    _slide->setEasingCurve(QEasingCurve::OutCubic);
    _fade = new QPropertyAnimation(_opacity, "opacity", this);
    _fade->setDuration(kAnimationMs);
    connect(_slide, &QPropertyAnimation::finished, this, [this] {
        // Also runs at the end of a slide in, when the banner must stay; only a finished departure
        // hides it.
        if (!_shown) hide();
    });

    // Needs the animations to exist, since it ends in layOut, which reads `_slide`.
    setCompact(compact);
    // An explicit hide keeps the banner from appearing along with its parent; follow shows it
    // later.
    hide();
}

void CryAlertBanner::setInput(bool active, std::optional<AlertKind> reason) {
    // A new alert brings back a banner the user closed during the previous one.
    if (active && !_active) _dismissed = false;
    _active = active;
    if (reason != _reason) {
        _reason = reason;
        updateContent();
    }
    follow();
}

// Sets the icon, button and margin sizes first and calls updateContent last, because layOut
// measures with them.
void CryAlertBanner::setCompact(bool compact) {
    _compact = compact;
    const int iconSide = compact ? 18 : 22;
    setStyleSheet(QStringLiteral("QWidget#cryAlertBanner { background: %1; border-radius: %2px; }"
                                 "QLabel#alertText { color: white; font-weight: 700; font-size: %3pt; }")
                      .arg(AppColors::errorRed.name())
                      .arg(compact ? 10 : 0)
                      .arg(compact ? 12 : 13));
    _icon->setFixedSize(iconSide, iconSide);
    _close->setIcon(appIcon(AppIcon::close, Qt::white, compact ? 16 : 18));
    _close->setIconSize(QSize(compact ? 16 : 18, compact ? 16 : 18));
    _close->setFixedSize(compact ? 26 : 30, compact ? 26 : 30);
    // The cast holds because the constructor installs a QHBoxLayout.
    auto* row = static_cast<QHBoxLayout*>(layout());
    row->setContentsMargins(compact ? 10 : 14, compact ? 6 : 10, compact ? 4 : 8, compact ? 6 : 10);
    row->setSpacing(compact ? 8 : 10);
    updateContent();
}

void CryAlertBanner::place(QPoint topLeft, int width) {
    _anchor = topLeft;
    _anchorWidth = width;
    layOut();
}

QString CryAlertBanner::text() const { return _text; }

void CryAlertBanner::updateContent() {
    _text = _l10n.alertBannerForReason(_reason);
    const int side = _compact ? 18 : 22;
    _icon->setPixmap(appIcon(alertIcon(_reason), Qt::white, side).pixmap(side, side));
    setAccessibleName(_text);
    layOut();
}

void CryAlertBanner::layOut() {
    // Without a positive width from place there is nothing to lay out against.
    if (_anchorWidth <= 0) return;
    const int width = _compact ? _anchorWidth - 2 * kCompactGap : _anchorWidth;
    const QMargins m = layout()->contentsMargins();
    const int spacing = layout()->spacing();
    // A compact banner in a width of 320 is 308 wide; less margins of 10 and 4, icon 18, button 26
    // and two gaps of 8, the text gets 234.
    const int textWidth = width - m.left() - m.right() - _icon->width() - _close->width() - 2 * spacing;
    QFont font = _label->font();
    font.setBold(true);
    // Repeats the size and weight from the style sheet in setCompact; the two must change
    // together, or the text is measured in one font and drawn in another.
    font.setPointSize(_compact ? 12 : 13);
    _label->setText(elideToLines(_text, font, textWidth, 2));
    const int lines = int(_label->text().count(QLatin1Char('\n'))) + 1;
    // The tallest of text, icon and button decides, so a short text cannot squeeze the button:
    // full size is at least 30 plus margins of 20, so 50.
    const int content = std::max({QFontMetrics(font).lineSpacing() * lines, _icon->height(), _close->height()});
    resize(width, content + m.top() + m.bottom());
    // A banner at rest sits in its place; one on the move keeps moving towards the new place.
    if (_slide->state() == QAbstractAnimation::Running) {
        _slide->setEndValue(_shown ? shownPos() : hiddenPos());
    } else {
        move(_shown ? shownPos() : hiddenPos());
    }
}

QPoint CryAlertBanner::shownPos() const {
    return _compact ? _anchor + QPoint(kCompactGap, kCompactGap) : _anchor;
}

// One fifth more than its own height above its place: a banner 50 high waits 60 higher.
QPoint CryAlertBanner::hiddenPos() const { return shownPos() - QPoint(0, qRound(height() * 1.2)); }

void CryAlertBanner::follow() {
    const bool want = wanted();
    if (want == _shown) return;
    _shown = want;
    // While hidden or leaving, taps go through to the picture below.
    setAttribute(Qt::WA_TransparentForMouseEvents, !want);
    if (want) {
        // Only a fully hidden banner starts from the top. One called back while leaving is not
        // hidden yet and turns round where it is.
        if (isHidden()) {
            move(hiddenPos());
            _opacity->setOpacity(0.0);
        }
        show();
        raise();
    }
    _slide->stop();
    _fade->stop();
    // Starting from the current position and opacity avoids a jump when the direction changes
    // midway.
    _slide->setStartValue(pos());
    _slide->setEndValue(want ? shownPos() : hiddenPos());
    _fade->setStartValue(_opacity->opacity());
    _fade->setEndValue(want ? 1.0 : 0.0);
    _slide->start();
    // Both animations last equally long, so the fade is done when the end of the slide hides the
    // banner.
    _fade->start();
}

}  // namespace orvanta
