/*
 * Builds a row or column of three icon chips for a camera's lens, torch and screen mode, with
 * optional widgets of the caller at either end. A click only sends a request to the controller;
 * the chips change when the controller reports its new state through changed, which runs refresh()
 * and repaints them. App and camera are held by reference and must outlive the widget.
 */
#include "screens/baby_light_controls.h"

#include "core/async.h"
#include "core/logging.h"
#include "l10n/app_localizations.h"
#include "orvanta_app.h"
#include "screens/monitor_sheets.h"
#include "services/webrtc/webrtc_controller.h"
#include "theme/app_theme.h"
#include "widgets/icons.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QToolButton>

namespace orvanta {

namespace {
// The chip's square side when the caller gives none: the icon with room around it.
int chipSide(const LightControlsStyle& style) { return style.buttonSize.value_or(style.iconSize + 20); }
}  // namespace

BabyLightControls::BabyLightControls(OrvantaApp& app, WebRtcController& camera, LightControlsStyle style,
                                     QWidget* leading, QWidget* trailing, QWidget* parent)
    : QWidget(parent), _app(app), _camera(camera), _style(style) {
    setObjectName(QStringLiteral("babyLightControls"));
    const auto& l10n = app.l10n();
    // makeChip() takes its sizes from _style, which the initialiser list has already set.
    _lens = makeChip(QStringLiteral("lensChip"), l10n.switchCamera());
    _torch = makeChip(QStringLiteral("torchChip"), l10n.flashlight());
    _screenMode = makeChip(QStringLiteral("screenModeChip"), l10n.cameraScreen());

    connect(_lens, &QToolButton::clicked, this, [this] {
        auto switching = _camera.switchCamera();
        detach(std::move(switching), lcWebRtc(), QStringLiteral("Switching the camera failed"));
    });
    connect(_torch, &QToolButton::clicked, this, [this] {
        // Asks for the opposite of what the controller reports now, not of what the chip last
        // showed.
        auto setting = _camera.setTorch(!_camera.torchOn());
        detach(std::move(setting), lcWebRtc(), QStringLiteral("Setting the torch failed"));
    });
    connect(_screenMode, &QToolButton::clicked, this, [this] {
        // The sheet may still be open when the controller is destroyed; the QPointer is null by
        // then and the choice is dropped.
        QPointer<WebRtcController> camera(&_camera);
        auto choosing = showBabyScreenModeSheet(_app, this, _camera.displayMode(), [camera](BabyDisplayMode mode) {
            if (!camera) return;
            auto sending = camera->setDisplayMode(mode);
            detach(std::move(sending), lcWebRtc(), QStringLiteral("Changing the camera screen failed"));
        });
        detach(std::move(choosing), lcApp(), QStringLiteral("The camera screen chooser failed"));
    });

    // Both branches are cast because the conditional operator needs one common type for the two
    // layouts.
    QBoxLayout* chips = style.vertical ? static_cast<QBoxLayout*>(new QVBoxLayout)
                                       : static_cast<QBoxLayout*>(new QHBoxLayout);
    chips->setContentsMargins(0, 0, 0, 0);
    chips->setSpacing(style.spacing);
    const Qt::Alignment centred = style.vertical ? Qt::AlignHCenter : Qt::AlignVCenter;
    // This order is the order on screen. A missing leading or trailing widget is null and skipped;
    // one that is given becomes a child of this widget, which then deletes it.
    for (QWidget* w : {leading, static_cast<QWidget*>(_lens), static_cast<QWidget*>(_torch),
                       static_cast<QWidget*>(_screenMode), trailing}) {
        if (!w) continue;
        w->setParent(this);
        chips->addWidget(w, 0, centred);
    }

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    // A column gets no torch note, which is why refresh() tests the label before setting its text.
    if (style.vertical) {
        column->addLayout(chips);
    } else {
        auto* row = new QHBoxLayout;
        row->addStretch(1);
        row->addLayout(chips);
        row->addStretch(1);
        column->addLayout(row);
        // Always 22 high, so that the row does not jump when the note comes and goes.
        _torchNote = new QLabel(this);
        _torchNote->setObjectName(QStringLiteral("torchNote"));
        _torchNote->setFixedHeight(22);
        _torchNote->setAlignment(Qt::AlignCenter);
        _torchNote->setStyleSheet(QStringLiteral("QLabel { color: %1; font-size: 9pt; }")
                                      .arg(style.dark ? QStringLiteral("rgba(255,255,255,200)")
                                                      : AppColors::greyBlue.name()));
        column->addWidget(_torchNote);
    }

    connect(&camera, &Observable::changed, this, &BabyLightControls::refresh);
    // The chips have no icon or style until this first call.
    refresh();
}

// The chip shows an icon alone, so the label serves as both tooltip and accessible name.
QToolButton* BabyLightControls::makeChip(const QString& objectName, const QString& label) {
    auto* chip = new QToolButton(this);
    chip->setObjectName(objectName);
    chip->setToolTip(label);
    chip->setAccessibleName(label);
    chip->setCursor(Qt::PointingHandCursor);
    // A checkable button would flip on the click itself, before the camera had done anything.
    chip->setCheckable(false);
    chip->setIconSize(QSize(_style.iconSize, _style.iconSize));
    chip->setFixedSize(chipSide(_style), chipSide(_style));
    return chip;
}

void BabyLightControls::paintChip(QToolButton* chip, AppIcon icon, bool lit) {
    // The camera notifies often (recording ticks); restyling only on a change keeps that cheap.
    const QVariant was = chip->property("lit");
    // The property is invalid until the first painting, so a new chip gets its style even when it
    // starts unlit.
    if (was.isValid() && was.toBool() == lit) return;
    // Lit chips are the brand blue on either background; unlit ones are white with dark blue
    // icons on a light background and translucent black with white icons on a dark one.
    const QColor iconColour = lit || _style.dark ? QColor(Qt::white) : AppColors::darkBlue;
    QString background = _style.dark ? QStringLiteral("rgba(0,0,0,120)") : QStringLiteral("white");
    QString border = _style.dark ? QStringLiteral("none") : QStringLiteral("1px solid #D0D7E2");
    if (lit) {
        background = AppColors::brandBlue.name();
        border = QStringLiteral("none");
    }
    chip->setIcon(appIcon(icon, iconColour, _style.iconSize));
    chip->setProperty("lit", lit);
    // Half the side as radius makes the chip round: an icon of 24 with no button size given has a
    // side of 44 and a radius of 22.
    chip->setStyleSheet(QStringLiteral("QToolButton { background: %1; border: %2; border-radius: %3px; padding: 0; }"
                                       "QToolButton:hover { border: 1px solid %4; }")
                            .arg(background, border)
                            .arg(chipSide(_style) / 2)
                            .arg(AppColors::brandBlue.name()));
}

void BabyLightControls::refresh() {
    paintChip(_lens, AppIcon::lensSwitch, _camera.frontCamera());
    // Icon and lit state both follow torchOn(), so the early return in paintChip(), which compares
    // only the lit state, cannot leave the wrong torch icon.
    paintChip(_torch, _camera.torchOn() ? AppIcon::torchOn : AppIcon::torchOff, _camera.torchOn());
    // Lit for every mode other than normal, so the chip shows that the camera's screen is changed
    // but not how.
    paintChip(_screenMode, AppIcon::moon, _camera.displayMode() != BabyDisplayMode::normal);
    // Off clears the text and leaves the label in place, which keeps its height reserved.
    if (_torchNote) _torchNote->setText(_camera.torchOn() ? _app.l10n().torchAutoOffNote() : QString());
}

}  // namespace orvanta
