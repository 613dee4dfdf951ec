/*
 * Covers its whole area with black or a radial glow and keeps two children on top, a button and a
 * caption. setMode stores the mode, shows or hides the caption and asks for a repaint, while
 * paintEvent reads the stored mode. No layout is used, so place() positions both children after
 * each mode change and resize.
 */
#include "widgets/baby_display_overlay.h"

#include "l10n/app_localizations.h"
#include "widgets/icons.h"

#include <QLabel>
#include <QPainter>
#include <QToolButton>

#include <algorithm>

namespace orvanta {

namespace {
constexpr int kMargin = 16;
}

BabyDisplayOverlay::BabyDisplayOverlay(const AppLocalizations& l10n, BabyDisplayMode mode,
                                       std::function<void()> showCamera, QWidget* parent)
    : QWidget(parent), _mode(mode) {
    setObjectName(QStringLiteral("babyDisplayOverlay"));
    // Promises Qt that every pixel gets painted, so the background is not erased first. paintEvent
    // must therefore fill the full rect in each mode, or old content would show through.
    setAttribute(Qt::WA_OpaquePaintEvent);

    _showCamera = new QToolButton(this);
    _showCamera->setObjectName(QStringLiteral("showCameraButton"));
    _showCamera->setText(l10n.showCamera());
    _showCamera->setToolTip(l10n.showCamera());
    _showCamera->setAccessibleName(l10n.showCamera());
    _showCamera->setIcon(appIcon(AppIcon::eye, Qt::white, 22));
    _showCamera->setIconSize(QSize(22, 22));
    _showCamera->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    _showCamera->setCursor(Qt::PointingHandCursor);
    _showCamera->setStyleSheet(
        QStringLiteral("QToolButton { color: white; background: rgba(255,255,255,40); border: 1px "
                       "solid rgba(255,255,255,70);"
                       " border-radius: 20px; padding: 8px 14px; font-weight: 600; }"
                       "QToolButton:hover { background: rgba(255,255,255,70); }"));
    connect(_showCamera, &QToolButton::clicked, this, [showCamera = std::move(showCamera)] {
        // An empty callback is allowed; the button then does nothing.
        if (showCamera) showCamera();
    });

    _label = new QLabel(l10n.nightLight(), this);
    _label->setObjectName(QStringLiteral("nightLightLabel"));
    QFont f = _label->font();
    f.setPointSizeF(f.pointSizeF() * 1.3);
    f.setWeight(QFont::DemiBold);
    f.setLetterSpacing(QFont::PercentageSpacing, 104);
    _label->setFont(f);
    // Dark brown at half strength: readable on the glow without lighting the room itself.
    _label->setStyleSheet(
        QStringLiteral("QLabel { color: rgba(93,64,55,128); background: transparent; }"));
    // Clicks on the caption fall through to the overlay itself.
    _label->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Comes last because setMode and place() use both children.
    setMode(mode);
}

void BabyDisplayOverlay::setMode(BabyDisplayMode mode) {
    _mode = mode;
    _label->setVisible(mode == BabyDisplayMode::nightLight);
    place();
    update();
}

QRadialGradient BabyDisplayOverlay::nightLightGradient(QSizeF size) {
    // For 1920 x 1080 the centre is (960, 459) and the radius 1134. The lower corners lie about
    // 1143 away, just past the rim, where the pad spread keeps the last colour.
    const QPointF centre(size.width() / 2, size.height() / 2 - 0.075 * size.height());
    QRadialGradient g(centre, 1.05 * std::min(size.width(), size.height()));
    g.setColorAt(0.0, QColor(0xFF, 0xCC, 0x80));
    g.setColorAt(0.35, QColor(0xE8, 0xA0, 0x4A));
    g.setColorAt(0.7, QColor(0x5D, 0x40, 0x37));
    g.setColorAt(1.0, QColor(0x1A, 0x12, 0x0E));
    g.setSpread(QGradient::PadSpread);
    return g;
}

void BabyDisplayOverlay::paintEvent(QPaintEvent*) {
    QPainter p(this);
    if (_mode == BabyDisplayMode::nightLight) {
        p.fillRect(rect(), QBrush(nightLightGradient(size())));
    } else {
        p.fillRect(rect(), Qt::black);
    }
}

void BabyDisplayOverlay::resizeEvent(QResizeEvent*) {
    place();
}

void BabyDisplayOverlay::place() {
    // The sizes must be settled before the moves, which reckon from the widgets' widths and
    // heights.
    _showCamera->adjustSize();
    _showCamera->move(width() - _showCamera->width() - kMargin, kMargin);
    _label->adjustSize();
    // The gap below the caption is a twelfth of the height but at least 48: a height of 480 would
    // give 40 and gets 48, while 1080 gives 90.
    _label->move((width() - _label->width()) / 2,
                 height() - _label->height() - std::max(48, height() / 12));
}

}  // namespace orvanta
