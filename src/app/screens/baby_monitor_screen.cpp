/*
 * Builds and updates the camera station's page while it monitors. Session changes and resizes lead
 * to _rebuild, which picks a layout, has _buildPage replace the page only when the layout or the
 * picture's mirroring differs, then has _refresh write the camera's state into the widgets on
 * show. The builders record those widgets in _parts, where null means the current page has none,
 * so _refresh must test each one. Buttons act on the controller or the app, and the page normally
 * catches up through the session's changed signal. Hanging up sets _hangingUp first, which stops
 * further rebuilding while the session ends.
 */
#include "screens/baby_monitor_screen.h"

#include "core/async.h"
#include "core/logging.h"
#include "l10n/app_localizations.h"
#include "l10n/toolkit_texts.h"
#include "orvanta_app.h"
#include "platform/app_platform.h"
#include "providers/session_provider.h"
#include "screens/camera_overlay.h"
#include "screens/monitor_sheets.h"
#include "screens/sheet_window.h"
#include "services/home/home_camera_host.h"
#include "services/webrtc/webrtc_controller.h"
#include "theme/app_theme.h"
#include "widgets/app_buttons.h"
#include "widgets/baby_display_overlay.h"
#include "widgets/connection_status_chip.h"
#include "widgets/icons.h"
#include "widgets/monitor_video.h"
#include "widgets/navigation_stack.h"
#include "widgets/recording_badge.h"
#include "widgets/safe_bottom.h"

#include <QClipboard>
#include <QDialogButtonBox>
#include <QEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainterPath>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <vector>

namespace orvanta {

namespace {

// Distance in pixels of the two floating groups at the top of the immersive page from the edges of
// the picture.
constexpr int kInset = 16;

// A box whose first child fills it (the picture, with rounded corners when asked) and whose
// other children float at its edges at their preferred size: the controls over the picture.
class AnchoredBox final : public QWidget {
public:
    // The box becomes the parent, and so the owner, of the filling widget, which may be created
    // without a parent. A radius of 0 leaves its corners square.
    AnchoredBox(QWidget* fill, int radius, QWidget* parent)
        : QWidget(parent), _fill(fill), _radius(radius) {
        fill->setParent(this);
    }

    // Takes over the child and puts it above the picture and above earlier children. The list is
    // never pruned, so a child has to live as long as the box. Hidden children are placed too, so
    // they are in position when _refresh shows them.
    void anchor(QWidget* child, Qt::Alignment where, int margin) {
        child->setParent(this);
        child->raise();
        _anchored.push_back({child, where, margin});
        place();
    }

protected:
    // The box has no QLayout of its own, so nothing else would move its children when its size
    // changes.
    void resizeEvent(QResizeEvent*) override { place(); }

    bool event(QEvent* event) override {
        // A floating child whose preferred size changed (a longer status text) asks for this.
        if (event->type() == QEvent::LayoutRequest) place();
        // The base class still gets each event, as this override only adds the placing.
        return QWidget::event(event);
    }

private:
    // The margin counts from the edge named in the alignment and is ignored along an axis on which
    // the child is centred. The pointer does not own the widget; Qt's parent link does.
    struct Anchored {
        QWidget* widget;
        Qt::Alignment where;
        int margin;
    };

    // Gives the picture the whole box, then puts each floating child at its edge. It runs on
    // resize, on a layout request and after each anchor call, and depends only on current sizes,
    // so repeating it is harmless.
    void place() {
        _fill->setGeometry(rect());
        // The mask cuts the picture itself to the rounded shape, because a child widget would
        // otherwise paint over the corners of its parent. It depends on the size, so it is made
        // anew at each placing.
        if (_radius > 0 && !rect().isEmpty()) {
            QPainterPath rounded;
            rounded.addRoundedRect(QRectF(rect()), _radius, _radius);
            _fill->setMask(QRegion(rounded.toFillPolygon().toPolygon()));
        }
        for (const auto& a : _anchored) {
            // A button of fixed size keeps it; the rest take their preferred size.
            const QSize size = a.widget->sizeHint()
                                   .expandedTo(a.widget->minimumSize())
                                   .boundedTo(a.widget->maximumSize())
                                   .boundedTo(this->size());
            // Centre is the starting value and an edge flag overrides it, so AlignHCenter needs no
            // test. In a box 1000 wide, a child 44 wide with margin 16 goes to x = 1000 - 44 - 16
            // = 940 with AlignRight, to 16 with AlignLeft and to 478 when centred.
            int x = (width() - size.width()) / 2;
            if (a.where & Qt::AlignLeft) x = a.margin;
            if (a.where & Qt::AlignRight) x = width() - size.width() - a.margin;
            int y = (height() - size.height()) / 2;
            if (a.where & Qt::AlignTop) y = a.margin;
            if (a.where & Qt::AlignBottom) y = height() - size.height() - a.margin;
            a.widget->setGeometry(x, y, size.width(), size.height());
        }
    }

    QWidget* _fill;
    int _radius;
    std::vector<Anchored> _anchored;
};

// A plain QWidget paints no background by default, so auto-fill is switched on and the colour goes
// in through the palette's Window role.
QWidget* pageWithBackground(QWidget* parent, const QColor& color) {
    auto* page = new QWidget(parent);
    page->setAutoFillBackground(true);
    QPalette pal = page->palette();
    pal.setColor(QPalette::Window, color);
    page->setPalette(pal);
    return page;
}

QLabel* framedTitle(const QString& text, QWidget* parent) {
    auto* title = new QLabel(text, parent);
    title->setObjectName(QStringLiteral("title"));
    makeHeading(title, 1.2);
    title->setStyleSheet(QStringLiteral(
        "QLabel { border: 1px solid #D0D7E2; border-radius: 10px; padding: 6px 12px; }"));
    // One line as wide as its text, cut when the header is narrow.
    title->setWordWrap(false);
    // An explicit minimum replaces the label's own, which for unwrapped text is the full text
    // width and would keep the header from shrinking. The Maximum policy below stops the frame
    // growing wider than its text.
    title->setMinimumWidth(40);
    title->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
    return title;
}

// Makes the PIN as a flat button, so that a click can copy it. It starts without text: _refresh
// fills that in, and the caller connects the click.
QPushButton* pinButton(QWidget* parent, double scale, const QColor& color) {
    auto* pin = new QPushButton(parent);
    pin->setObjectName(QStringLiteral("pinButton"));
    pin->setCursor(Qt::PointingHandCursor);
    pin->setFlat(true);
    QFont f = pin->font();
    f.setPointSizeF(f.pointSizeF() * scale);
    f.setBold(true);
    // The gap between characters grows with the font: 3 pixels times the scale, so 7.2 at scale
    // 2.4 and 5.1 at scale 1.7.
    f.setLetterSpacing(QFont::AbsoluteSpacing, 6 * scale / 2);
    pin->setFont(f);
    pin->setStyleSheet(
        QStringLiteral(
            "QPushButton { color: %1; background: transparent; border: none; padding: 0; }")
            .arg(color.name()));
    return pin;
}

QLabel* pinCaption(const QString& text, QWidget* parent, const QColor& color) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QStringLiteral("pinCaption"));
    // HexArgb keeps the alpha channel, which the plain name() would drop. The immersive page
    // passes white with alpha 190, which becomes #beffffff.
    label->setStyleSheet(QStringLiteral("QLabel { color: %1; }").arg(color.name(QColor::HexArgb)));
    return label;
}

}  // namespace

// Expects the session to be reachable through the app from the start. The home text is worked out
// before the first _rebuild, so the first page already shows it; with no camera yet, the screen
// stays empty until the session changes.
BabyMonitorScreen::BabyMonitorScreen(OrvantaApp& app, QWidget* parent)
    : QWidget(parent), _app(app) {
    setObjectName(QStringLiteral("BabyMonitorScreen"));
    auto* host = new QVBoxLayout(this);
    host->setContentsMargins(0, 0, 0, 0);
    connect(&app.session(), &Observable::changed, this, &BabyMonitorScreen::_rebuild);
    // A recording's second moves the badge's time on, and nothing else.
    connect(&app.session(), &SessionProvider::recordingElapsedChanged, this,
            [this](WebRtcController* camera) {
                // The signal names the controller it is about, so seconds from any other one are
                // ignored. The badge is null on the overlay page.
                if (!_hangingUp && camera == _camera() && _parts.badge)
                    _parts.badge->setElapsedMs(camera->recordingElapsedMs());
            });
    // Home news is followed only when the app is in this mode and has a host as the screen is
    // created; otherwise the home text stays empty.
    if (app.cameraAtHome() && app.homeHost()) {
        connect(app.homeHost(), &Observable::changed, this, &BabyMonitorScreen::_refreshHome);
        _refreshHome();
    }
    _rebuild();
}

// Works out the note on how viewers at home reach this camera. The text stays empty, which hides
// the note, when there is no host, when it is not running, or when the announcer is in a state
// other than the two handled here.
void BabyMonitorScreen::_refreshHome() {
    const auto& l10n = _app.l10n();
    const auto* host = _app.cameraAtHome() ? _app.homeHost() : nullptr;
    QString text;
    bool warning = false;
    if (host && host->running()) {
        const auto& announcer = host->announcer();
        const QString address = host->typedAddress().text();
        if (announcer.state() == ServiceAnnouncer::State::announced) {
            text = l10n.cameraAnnouncedAs(announcer.announcedName(), address);
        } else if (announcer.state() == ServiceAnnouncer::State::unavailable &&
                   announcer.problem()) {
            // Said once, and it stays: viewers need the address for as long as this lasts.
            text = l10n.cameraNotFindable(l10n.discoveryProblemReason(*announcer.problem()), address);
            warning = true;
        }
    }
    // The host can signal changes that do not touch the note, and these end here without
    // redrawing.
    if (text == _homeText && warning == _homeWarning) return;
    _homeText = text;
    _homeWarning = warning;
    // The note has no influence on the layout, so a refresh is enough. During construction there
    // is no page yet, all of _parts is null, and the text is merely kept for the first page.
    if (auto* camera = _camera()) _refresh(*camera);
}

// Covers leaving the screen by a way other than the exit button, so the window does not stay full
// screen on behalf of a screen that is gone.
BabyMonitorScreen::~BabyMonitorScreen() {
    _restoreSystemUi();
}

WebRtcController* BabyMonitorScreen::_camera() const {
    return _app.session().babyController();
}

QString BabyMonitorScreen::pinText() const {
    const auto* camera = _camera();
    return camera && camera->pin() ? *camera->pin() : _app.l10n().pinUnknown();
}

// The layout depends on the size, so each resize asks again. This stays cheap, since _rebuild
// keeps the page when the choice comes out the same.
void BabyMonitorScreen::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    _rebuild();
}

// A display mode other than normal wins over size and full screen. Device class is judged by the
// window, orientation by this widget, and a square counts as upright. Without full screen, a phone
// at 400x800 gets portrait and at 800x400 immersive, while a tablet at 1200x800 gets
// tabletLandscape.
BabyMonitorScreen::Layout BabyMonitorScreen::_chooseLayout(const WebRtcController& camera) const {
    if (camera.displayMode() != BabyDisplayMode::normal) return Layout::overlay;
    const bool tablet = AppPlatform::isTablet(window()->size());
    const bool landscape = width() > height();
    // A phone turned sideways gives the whole screen to the picture; a tablet keeps its chrome
    // until full screen is asked for.
    const bool immersive = tablet ? _fullscreen : (_fullscreen || landscape);
    if (immersive) return Layout::immersive;
    return tablet && landscape ? Layout::tabletLandscape : Layout::portrait;
}

// The one way to bring the screen up to date, and it may be called at any time. While hanging up,
// or when the session has no camera, it leaves the last page as it is.
void BabyMonitorScreen::_rebuild() {
    if (_hangingUp) return;
    auto* camera = _camera();
    if (!camera) return;
    const Layout layout = _chooseLayout(*camera);
    // The video widget is told about mirroring only in its constructor, so changing between front
    // and back camera needs a new page even when the layout stays the same.
    if (!_page || layout != _shown || camera->frontCamera() != _shownMirrored)
        _buildPage(layout, *camera);
    _refresh(*camera);
}

void BabyMonitorScreen::_buildPage(Layout layout, WebRtcController& camera) {
    if (_page) {
        // Possibly from inside a handler of one of its own buttons: it goes from the event loop,
        // and leaves the screen now.
        _page->hide();
        // Without a parent the old page also drops out of the host layout, leaving room for the
        // new one before the deletion happens.
        _page->setParent(nullptr);
        _page->deleteLater();
    }
    // Clear this before building: the pointers belong to the outgoing page, and a builder sets
    // only the parts its own page has. A stale one would have _refresh write to a deleted widget.
    _parts = {};
    _shown = layout;
    _shownMirrored = camera.frontCamera();
    switch (layout) {
        case Layout::overlay:
            _parts.overlay = new BabyDisplayOverlay(
                _app.l10n(), camera.displayMode(), [this] { _showCamera(); }, this);
            _page = _parts.overlay;
            break;
        case Layout::immersive:
            _page = _buildImmersive(camera);
            break;
        case Layout::portrait:
            _page = _buildPortrait(camera, false);
            break;
        case Layout::tabletLandscape:
            _page = _buildPortrait(camera, true);
            break;
    }
    // The parameter named layout hides the member function, so the call has to be qualified.
    QWidget::layout()->addWidget(_page);
    // Shown explicitly, because a child created under a visible parent stays hidden at first.
    _page->show();
}

QToolButton* BabyMonitorScreen::_headerButton(QWidget* parent, const QString& name, AppIcon icon,
                                              const QString& tooltip) {
    return makeIconButton(parent, name, appIcon(icon, AppColors::brandBlue), tooltip,
                          QStringLiteral("header"));
}

// Makes the picture with its "camera lost" line for both page kinds. With the full-screen button
// it also gets rounded corners and its own recording badge; the immersive page passes false and
// puts the badge in its state box. The result is always an AnchoredBox, and _buildImmersive relies
// on that.
QWidget* BabyMonitorScreen::_buildVideoBox(WebRtcController& camera, QWidget* parent,
                                           bool withFullscreenButton) {
    const auto& l10n = _app.l10n();
    _parts.video =
        new MonitorVideo(camera.localRenderer(), camera.frontCamera(), l10n.startingCamera());
    auto* box = new AnchoredBox(_parts.video, withFullscreenButton ? 14 : 0, parent);
    box->setObjectName(QStringLiteral("videoBox"));
    box->setMinimumHeight(120);
    box->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);

    // Created without a parent, since anchor() adopts it below. The width limit of 360 is
    // respected by the box, and the text wraps within it.
    _parts.captureLost = new QLabel(l10n.cameraLostRetrying());
    _parts.captureLost->setObjectName(QStringLiteral("captureLost"));
    _parts.captureLost->setWordWrap(true);
    _parts.captureLost->setMaximumWidth(360);
    _parts.captureLost->setStyleSheet(
        QStringLiteral("QLabel { color: white; background: rgba(217,48,37,200); border-radius: "
                       "8px; padding: 6px 10px; }"));
    box->anchor(_parts.captureLost, Qt::AlignBottom | Qt::AlignHCenter, 12);

    if (withFullscreenButton) {
        auto* full =
            makeOverlayButton(nullptr, QStringLiteral("fullscreenButton"),
                              appIcon(AppIcon::fullscreen, Qt::white), 40, l10n.fullscreen());
        connect(full, &QToolButton::clicked, this, &BabyMonitorScreen::_enterFullscreen);
        box->anchor(full, Qt::AlignTop | Qt::AlignRight, 10);
        _parts.badge = new RecordingBadge(true);
        box->anchor(_parts.badge, Qt::AlignTop | Qt::AlignLeft, 10);
    }
    return box;
}

// Builds both pages with chrome: header, picture and PIN card. The wide form moves the status into
// the header and lays the card out sideways, which leaves more height for the picture.
QWidget* BabyMonitorScreen::_buildPortrait(WebRtcController& camera, bool tabletLandscape) {
    const auto& l10n = _app.l10n();
    auto* page = pageWithBackground(this, Qt::white);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(12, 12, 12, SafeBottom::safeBottom(this) + 8);
    column->setSpacing(10);

    auto* screenMode = _headerButton(page, QStringLiteral("screenModeButton"), AppIcon::hiddenEye,
                                     l10n.cameraScreen());
    connect(screenMode, &QToolButton::clicked, this, &BabyMonitorScreen::_openScreenModeSheet);
    auto* lens =
        _headerButton(page, QStringLiteral("lensButton"), AppIcon::lensSwitch, l10n.switchCamera());
    connect(lens, &QToolButton::clicked, this, &BabyMonitorScreen::_switchCamera);
    auto* hangUp =
        makeIconButton(page, QStringLiteral("hangUpButton"), appIcon(AppIcon::hangUp, Qt::white),
                       QString(), QStringLiteral("hangup"));
    connect(hangUp, &QToolButton::clicked, this,
            [this] { detach(_hangUp(), lcApp(), QStringLiteral("Hanging up failed")); });

    // The chip and the viewer count are created empty and get their content from the _refresh that
    // follows each build. They go into the header or a row of their own, depending on the form.
    _parts.chip = new ConnectionStatusChip(l10n, DeviceRole::baby, page);
    _parts.viewers = new QLabel(page);
    _parts.viewers->setObjectName(QStringLiteral("viewerCount"));
    _parts.viewers->setProperty("role", QStringLiteral("muted"));

    auto* header = new QHBoxLayout;
    header->setSpacing(6);
    header->addWidget(framedTitle(l10n.cameraTitle(), page));
    if (tabletLandscape) {
        header->addSpacing(6);
        header->addWidget(_parts.chip);
        header->addWidget(_parts.viewers);
    }
    header->addStretch(1);
    header->addWidget(screenMode);
    header->addWidget(lens);
    header->addWidget(hangUp);
    column->addLayout(header);
    if (!tabletLandscape) {
        auto* status = new QHBoxLayout;
        status->setSpacing(10);
        status->addWidget(_parts.chip);
        status->addWidget(_parts.viewers);
        status->addStretch(1);
        column->addLayout(status);
    }

    // The stretch of 1 gives the picture all the height that the header and the card leave over.
    column->addWidget(_buildVideoBox(camera, page, true), 1);

    // The PIN card.
    auto* card = new QFrame(page);
    card->setObjectName(QStringLiteral("pinCard"));
    card->setStyleSheet(
        QStringLiteral("QFrame#pinCard { background: #F1F5FC; border-radius: 16px; }"));
    _parts.pin = pinButton(card, tabletLandscape ? 1.7 : 2.4, AppColors::darkBlue);
    connect(_parts.pin, &QPushButton::clicked, this, &BabyMonitorScreen::_copyPin);
    _parts.alert = new QLabel(card);
    _parts.alert->setObjectName(QStringLiteral("alertLine"));
    _parts.alert->setWordWrap(true);
    auto* caption = pinCaption(l10n.pinForViewers(), card, AppColors::greyBlue);
    _parts.home = new QLabel(card);
    _parts.home->setObjectName(QStringLiteral("homeNote"));
    _parts.home->setWordWrap(true);
    // Selectable, so the address in the note can be copied with the mouse.
    _parts.home->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* newPin = new QPushButton(l10n.newPin(), card);
    newPin->setObjectName(QStringLiteral("newPinButton"));
    newPin->setProperty("role", QStringLiteral("text"));
    newPin->setCursor(Qt::PointingHandCursor);
    connect(newPin, &QPushButton::clicked, this,
            [this] { detach(_askNewPin(), lcApp(), QStringLiteral("Changing the PIN failed")); });
    if (tabletLandscape) {
        auto* rows = new QVBoxLayout(card);
        rows->setContentsMargins(18, 10, 18, 10);
        rows->setSpacing(4);
        auto* row = new QHBoxLayout;
        auto* pinBlock = new QVBoxLayout;
        pinBlock->setSpacing(0);
        pinBlock->addWidget(caption);
        auto* pinRow = new QHBoxLayout;
        pinRow->addWidget(_parts.pin, 0, Qt::AlignLeft);
        pinRow->addWidget(newPin, 0, Qt::AlignVCenter);
        pinBlock->addLayout(pinRow);
        row->addLayout(pinBlock);
        row->addStretch(1);
        _parts.alert->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        row->addWidget(_parts.alert, 1);
        rows->addLayout(row);
        rows->addWidget(_parts.home);
    } else {
        auto* stack = new QVBoxLayout(card);
        stack->setContentsMargins(18, 12, 18, 14);
        stack->setSpacing(2);
        stack->addWidget(caption, 0, Qt::AlignHCenter);
        stack->addWidget(_parts.pin, 0, Qt::AlignHCenter);
        _parts.alert->setAlignment(Qt::AlignHCenter);
        stack->addWidget(_parts.alert);
        _parts.home->setAlignment(Qt::AlignHCenter);
        stack->addWidget(_parts.home);
        stack->addWidget(newPin, 0, Qt::AlignHCenter);
    }
    column->addWidget(card);
    return page;
}

// Builds the page where the picture fills everything and three groups float over it. It has no
// alert line and no home note, so those parts stay null and _refresh passes over them.
QWidget* BabyMonitorScreen::_buildImmersive(WebRtcController& camera) {
    const auto& l10n = _app.l10n();
    auto* page = pageWithBackground(this, Qt::black);
    auto* fill = new QVBoxLayout(page);
    fill->setContentsMargins(0, 0, 0, 0);
    // The cast holds because _buildVideoBox creates exactly this type; it returns a QWidget
    // pointer since AnchoredBox is known only in this source file.
    auto* box = static_cast<AnchoredBox*>(_buildVideoBox(camera, page, false));
    fill->addWidget(box);

    // Top left: the state of the station, on a dark backing that keeps it readable over any
    // picture.
    auto* state = new QFrame;
    state->setObjectName(QStringLiteral("immersiveState"));
    state->setStyleSheet(QStringLiteral(
        "QFrame#immersiveState { background: rgba(0,0,0,150); border-radius: 12px; }"));
    auto* stateColumn = new QVBoxLayout(state);
    stateColumn->setContentsMargins(8, 8, 10, 8);
    stateColumn->setSpacing(6);
    _parts.chip = new ConnectionStatusChip(l10n, DeviceRole::baby, state);
    _parts.viewers = new QLabel(state);
    _parts.viewers->setObjectName(QStringLiteral("viewerCount"));
    _parts.viewers->setStyleSheet(QStringLiteral("QLabel { color: white; padding: 0 4px; }"));
    _parts.badge = new RecordingBadge(true, state);
    stateColumn->addWidget(_parts.chip, 0, Qt::AlignLeft);
    stateColumn->addWidget(_parts.viewers, 0, Qt::AlignLeft);
    stateColumn->addWidget(_parts.badge, 0, Qt::AlignLeft);
    box->anchor(state, Qt::AlignTop | Qt::AlignLeft, kInset);

    // Top right: the camera's own controls.
    auto* controls = new QWidget;
    controls->setObjectName(QStringLiteral("immersiveControls"));
    auto* row = new QHBoxLayout(controls);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    auto* screenMode =
        makeOverlayButton(controls, QStringLiteral("screenModeButton"),
                          appIcon(AppIcon::hiddenEye, Qt::white), 44, l10n.cameraScreen());
    connect(screenMode, &QToolButton::clicked, this, &BabyMonitorScreen::_openScreenModeSheet);
    auto* lens =
        makeOverlayButton(controls, QStringLiteral("lensButton"),
                          appIcon(AppIcon::lensSwitch, Qt::white), 44, l10n.switchCamera());
    connect(lens, &QToolButton::clicked, this, &BabyMonitorScreen::_switchCamera);
    auto* exit =
        makeOverlayButton(controls, QStringLiteral("exitFullscreenButton"),
                          appIcon(AppIcon::fullscreenExit, Qt::white), 44, l10n.exitFullscreen());
    connect(exit, &QToolButton::clicked, this, &BabyMonitorScreen::_exitFullscreen);
    auto* hangUp = makeOverlayButton(controls, QStringLiteral("hangUpButton"),
                                     appIcon(AppIcon::hangUp, Qt::white), 44, QString());
    // A radius of 22 is half the button's size of 44, which makes it a circle.
    hangUp->setStyleSheet(
        QStringLiteral("QToolButton { background: %1; border: none; border-radius: 22px; }")
            .arg(AppColors::errorRed.name()));
    connect(hangUp, &QToolButton::clicked, this,
            [this] { detach(_hangUp(), lcApp(), QStringLiteral("Hanging up failed")); });
    for (auto* b : {screenMode, lens, exit, hangUp}) row->addWidget(b);
    box->anchor(controls, Qt::AlignTop | Qt::AlignRight, kInset);

    // Bottom: the PIN on a translucent dark box.
    auto* pinBox = new QFrame;
    pinBox->setObjectName(QStringLiteral("pinBox"));
    pinBox->setStyleSheet(
        QStringLiteral("QFrame#pinBox { background: rgba(0,0,0,150); border-radius: 14px; }"));
    auto* pinColumn = new QVBoxLayout(pinBox);
    pinColumn->setContentsMargins(20, 8, 20, 10);
    pinColumn->setSpacing(0);
    pinColumn->addWidget(pinCaption(l10n.pinForViewers(), pinBox, QColor(255, 255, 255, 190)), 0,
                         Qt::AlignHCenter);
    _parts.pin = pinButton(pinBox, 1.8, Qt::white);
    connect(_parts.pin, &QPushButton::clicked, this, &BabyMonitorScreen::_copyPin);
    pinColumn->addWidget(_parts.pin, 0, Qt::AlignHCenter);
    // The margin is added to the safe area at the bottom: with a safe area of 34 the box floats 38
    // above the edge.
    box->anchor(pinBox, Qt::AlignBottom | Qt::AlignHCenter, SafeBottom::safeBottom(this) + 4);
    return page;
}

// Copies the camera's state into whatever parts the page has, without creating or replacing
// widgets. It may run as often as needed, and must run after each build because the builders leave
// these parts blank.
void BabyMonitorScreen::_refresh(WebRtcController& camera) {
    const auto& l10n = _app.l10n();
    if (_parts.overlay) _parts.overlay->setMode(camera.displayMode());
    if (_parts.chip) _parts.chip->setStatus(camera.status(), camera.icePath());
    if (_parts.viewers) _parts.viewers->setText(l10n.viewerCount(camera.connectedParents()));
    if (_parts.pin) _parts.pin->setText(pinText());
    if (_parts.alert) {
        const bool alert = camera.securityAlertActive();
        _parts.alert->setText(
            alert ? l10n.alertLineForReason(camera.securityAlertReason())
                  : l10n.monitoringSoundAndMotion());
        _parts.alert->setStyleSheet(
            QStringLiteral("QLabel { color: %1; font-weight: %2; }")
                .arg((alert ? AppColors::errorRed : AppColors::greyBlue).name(),
                     alert ? QStringLiteral("700") : QStringLiteral("400")));
    }
    if (_parts.badge) {
        // The badge takes its time here as well as from the per-second signal, so a page built in
        // the middle of a recording starts with the right time.
        _parts.badge->setVisible(camera.isRecording());
        _parts.badge->setElapsedMs(camera.recordingElapsedMs());
    }
    if (_parts.captureLost) _parts.captureLost->setVisible(camera.captureLost().has_value());
    if (_parts.home) {
        _parts.home->setText(_homeText);
        _parts.home->setVisible(!_homeText.isEmpty());
        // The property remembers which colour is applied, so the style sheet is set again only on
        // a change. The empty test is for a new label: its unset property reads as false, which
        // equals "no warning", and it would otherwise never be coloured.
        if (_parts.home->styleSheet().isEmpty() ||
            _parts.home->property("warning").toBool() != _homeWarning) {
            _parts.home->setProperty("warning", _homeWarning);
            _parts.home->setStyleSheet(
                QStringLiteral("QLabel { color: %1; }")
                    .arg((_homeWarning ? AppColors::forStatus(MonitorStatus::waitingPeer).darker(130)
                                       : AppColors::greyBlue)
                             .name()));
        }
    }
}

// Reads the PIN from the camera and not from the button, whose text may be the placeholder for "no
// PIN". Without a PIN the click does nothing.
void BabyMonitorScreen::_copyPin() {
    const auto* camera = _camera();
    if (!camera || !camera->pin()) return;
    QGuiApplication::clipboard()->setText(*camera->pin());
    _app.showSnackBar(_app.l10n().pinCopied());
}

void BabyMonitorScreen::_openScreenModeSheet() {
    auto* camera = _camera();
    if (!camera) return;
    // The chooser stays open while the session goes on, so the controller may be gone by the time
    // a mode is picked. The QPointer then reads null and the choice is dropped.
    QPointer<WebRtcController> target(camera);
    auto sheet =
        showBabyScreenModeSheet(_app, this, camera->displayMode(), [target](BabyDisplayMode mode) {
            if (!target) return;
            detach(target->setDisplayMode(mode, true), lcApp(),
                   QStringLiteral("Changing the camera screen failed"));
        });
    detach(std::move(sheet), lcApp(), QStringLiteral("The camera screen chooser failed"));
}

void BabyMonitorScreen::_showCamera() {
    // The viewers learn it too, so their screen-mode control stops showing as lit.
    if (auto* camera = _camera())
        detach(camera->setDisplayMode(BabyDisplayMode::normal, true), lcApp(),
               QStringLiteral("Showing the camera failed"));
}

void BabyMonitorScreen::_switchCamera() {
    if (auto* camera = _camera())
        detach(camera->switchCamera(), lcApp(), QStringLiteral("Switching the lens failed"));
}

// A computer has no orientation lock or system bars to hide: full screen is the window's own
// full-screen state, given back when full screen ends.
void BabyMonitorScreen::_enterFullscreen() {
    // Set before the window changes, since showFullScreen can bring a resize, and the _rebuild it
    // triggers must already see the new state.
    _fullscreen = true;
    QWidget* w = window();
    // If the window was full screen already, the flag stays false and leaving will not take that
    // state away. A screen that is its own window is left alone too.
    if (w != this && !w->isFullScreen()) {
        _windowMadeFullscreen = true;
        w->showFullScreen();
    }
    // Called directly, because no resize comes when the window did not change.
    _rebuild();
}

// The flag goes first for the same reason as on entering. A phone-sized window that is wider than
// tall keeps the immersive page, as its orientation alone asks for it.
void BabyMonitorScreen::_exitFullscreen() {
    _fullscreen = false;
    _restoreSystemUi();
    _rebuild();
}

// Undoes only what _enterFullscreen did to the window. The flag is cleared first, so a later call,
// such as the one from the destructor, does nothing. If the window has left full screen by other
// means, it is not touched.
void BabyMonitorScreen::_restoreSystemUi() {
    if (!_windowMadeFullscreen) return;
    _windowMadeFullscreen = false;
    if (QWidget* w = window(); w != this && w->isFullScreen()) w->showNormal();
}

// Runs as a coroutine: it shows the question, waits for the answer without blocking the event
// loop, and renews the PIN only on a clear yes.
QCoro::Task<> BabyMonitorScreen::_askNewPin() {
    // Every viewer loses the camera until it is given the new PIN: ask first.
    const auto& l10n = _app.l10n();
    auto* dialog = new SheetWindow(this, QStringLiteral("newPinDialog"), SheetWindow::Form::dialog,
                                   l10n.newPinQuestion());
    auto* text = new QLabel(l10n.newPinExplanation(), dialog);
    text->setWordWrap(true);
    dialog->body()->addWidget(text);
    auto* buttons = new QDialogButtonBox(dialog);
    buttons->setObjectName(QStringLiteral("newPinButtons"));
    auto* cancel = buttons->addButton(QDialogButtonBox::Cancel);
    cancel->setText(toolkitText("Cancel"));
    auto* confirm = buttons->addButton(l10n.newPin(), QDialogButtonBox::AcceptRole);
    confirm->setObjectName(QStringLiteral("confirmNewPin"));
    confirm->setProperty("role", QStringLiteral("primary"));
    // The button box only emits signals; these two connections turn them into the dialog's result,
    // which is compared with Accepted below.
    connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    dialog->body()->addWidget(buttons);
    auto asking = runSheet(dialog);
    // The wait is tied to _lifetime, a member that ends with this screen, because the code after
    // it uses _app through this object.
    const int answer = co_await guarded(_lifetime.token(), std::move(asking));
    // Cancelling or dismissing the question leaves the current PIN in place.
    if (answer != QDialog::Accepted) co_return;
    auto renewing = _app.renewCameraPin();
    co_await guarded(_lifetime.token(), std::move(renewing));
}

// Ends the session and then returns to the first page of the navigation. A second click while this
// is under way ends at the first test.
QCoro::Task<> BabyMonitorScreen::_hangUp() {
    if (_hangingUp) co_return;
    if (_shown == Layout::immersive) _restoreSystemUi();
    // Set before the session starts to end, so the changed signals sent on the way do not make
    // _rebuild swap or redraw the page.
    _hangingUp = true;
    auto ending = _app.endSession();
    co_await guarded(_lifetime.token(), std::move(ending));
    // Reached only once the session has ended, so the screen stays up until then.
    _app.navigator().popToFirst();
}

}  // namespace orvanta
