/*
 * Builds the home screen in one pass in its constructor and turns the choice of a role into a
 * coroutine. The two cards, pairAsViewer and startAsCamera all go through _go, which asks for
 * permissions, has the session select the role and then pushes a PairingScreen. _go returns
 * nothing and also ends normally when it gives up, so the two public coroutines look at the top of
 * the navigator to learn whether pairing was reached. The cards start _go and leave it to run by
 * itself.
 */
#include "screens/role_selection_screen.h"

#include "app_context.h"
#include "core/async.h"
#include "core/logging.h"
#include "l10n/app_localizations.h"
#include "orvanta_app.h"
#include "platform/app_platform.h"
#include "providers/session_provider.h"
#include "screens/pairing_screen.h"
#include "screens/settings_screen.h"
#include "services/settings/settings_service.h"
#include "theme/app_theme.h"
#include "widgets/app_buttons.h"
#include "widgets/icons.h"
#include "widgets/navigation_stack.h"
#include "widgets/safe_bottom.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

namespace orvanta {

namespace {

// The product's mark: a rounded tile in the brand blue with a camera drawn on it.
QLabel* makeAppIcon(QWidget* parent) {
    const int size = 88;
    // The pixmap holds twice the pixels each way (176 by 176) with a device pixel ratio of 2, so
    // the drawing below still counts in 88 units and the mark stays sharp on dense screens.
    QPixmap pm(size * 2, size * 2);
    pm.setDevicePixelRatio(2);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(AppColors::brandBlue);
    p.drawRoundedRect(QRectF(0, 0, size, size), 22, 22);
    // Centred by hand: (88 - 48) / 2 leaves 20 units on each side of the icon.
    appIcon(AppIcon::videocam, Qt::white, 48).paint(&p, QRect((size - 48) / 2, (size - 48) / 2, 48, 48));
    // Painting has to end before the pixmap is handed to the label, as the painter is still alive
    // until the function returns.
    p.end();
    auto* label = new QLabel(parent);
    label->setObjectName(QStringLiteral("appIcon"));
    label->setPixmap(pm);
    return label;
}

// A role: its icon in a white circle, its label and subtitle, and a chevron; the whole card is
// the tap target.
QPushButton* makeRoleCard(DeviceRole role, AppIcon icon, const AppLocalizations& l10n,
                          QWidget* parent, const QString& subtitleText) {
    auto* card = new QPushButton(parent);
    card->setObjectName(QStringLiteral("role_") + deviceRoleName(role));
    // This property is a styling key, like "muted" on the labels, and has nothing to do with the
    // DeviceRole parameter.
    card->setProperty("role", QStringLiteral("card"));
    card->setCursor(Qt::PointingHandCursor);
    // The button has no text of its own, its words being in child labels, so a screen reader needs
    // the name set here.
    card->setAccessibleName(l10n.roleLabel(role));
    // A push button works out its size from its own text and icon and not from a layout inside it;
    // without this minimum the two lines of text would be squeezed.
    card->setMinimumHeight(84);
    auto* row = new QHBoxLayout(card);
    row->setContentsMargins(16, 12, 16, 12);
    row->setSpacing(14);

    auto* circle = new QLabel(card);
    circle->setFixedSize(48, 48);
    circle->setAlignment(Qt::AlignCenter);
    // The radius is half of the fixed 48 pixels, which makes the square label a circle; change
    // both together.
    circle->setStyleSheet(QStringLiteral("background: white; border-radius: 24px;"));
    circle->setPixmap(appIcon(icon, AppColors::brandBlue, 26).pixmap(26, 26));
    row->addWidget(circle);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* title = new QLabel(l10n.roleLabel(role), card);
    makeHeading(title, 1.25);
    auto* sub = new QLabel(subtitleText, card);
    sub->setObjectName(QStringLiteral("cardSubtitle"));
    sub->setWordWrap(true);
    sub->setProperty("role", QStringLiteral("muted"));
    texts->addWidget(title);
    texts->addWidget(sub);
    // The stretch gives the texts the spare width, which keeps the chevron at the right edge and
    // lets the subtitle wrap.
    row->addLayout(texts, 1);

    auto* chevron = new QLabel(card);
    chevron->setPixmap(appIcon(AppIcon::chevron, AppColors::greyBlue, 22).pixmap(22, 22));
    row->addWidget(chevron);
    // Presses on the labels land on the card beneath them. This has to come after the last label
    // is created, because findChildren sees only those that exist by now.
    for (auto* child : card->findChildren<QLabel*>()) child->setAttribute(Qt::WA_TransparentForMouseEvents);
    return card;
}

}  // namespace

// The texts, the platform and the presence of a camera are read once, here; a camera plugged in
// later does not open the card on a screen already built.
RoleSelectionScreen::RoleSelectionScreen(OrvantaApp& app, QWidget* parent) : QWidget(parent), _app(app) {
    setObjectName(QStringLiteral("RoleSelectionScreen"));
    const auto& l10n = app.l10n();
    const bool mobile = app.platform().isMobile();

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(24, 12, 24, SafeBottom::safeBottom(this) + 12);
    outer->setSpacing(12);

    auto* top = new QHBoxLayout;
    top->addStretch(1);
    auto* settings = makeIconButton(this, QStringLiteral("settingsButton"),
                                    appIcon(AppIcon::settings, palette().color(QPalette::WindowText)), l10n.settings(),
                                    QStringLiteral("icon"));
    connect(settings, &QToolButton::clicked, this, [this] { _app.navigator().push(new SettingsScreen(_app)); });
    top->addWidget(settings);
    outer->addLayout(top);

    // One part of the spare height goes above the icon and two parts below the cards: of 300 spare
    // pixels about 100 and 200, so the content sits a little above the middle.
    outer->addStretch(1);
    outer->addWidget(makeAppIcon(this), 0, Qt::AlignHCenter);
    auto* title = new QLabel(l10n.appTitle(), this);
    title->setObjectName(QStringLiteral("title"));
    makeHeading(title, 2.2);
    outer->addWidget(title, 0, Qt::AlignHCenter);
    auto* sub = new QLabel(mobile ? l10n.roleSelectionSubtitleMobile() : l10n.roleSelectionSubtitleDesktop(), this);
    sub->setObjectName(QStringLiteral("subtitle"));
    sub->setWordWrap(true);
    sub->setAlignment(Qt::AlignCenter);
    sub->setProperty("role", QStringLiteral("muted"));
    outer->addWidget(sub);
    outer->addSpacing(12);

    // A computer is a camera when it has one to capture with; without, the card says so and
    // stays shut.
    const bool camera = app.cameraCapable();
    // A missing camera wins over the platform: only when there is one does the text differ between
    // phone and computer.
    const QString cameraText =
        camera ? (mobile ? l10n.roleSubtitle(DeviceRole::baby) : l10n.roleCameraSubtitleDesktop())
               : l10n.noCameraFound();
    auto* cameraCard = makeRoleCard(DeviceRole::baby, AppIcon::videocam, l10n, this, cameraText);
    // A disabled button emits no clicked signal. _go checks again for startAsCamera, which does
    // not pass through the card.
    cameraCard->setEnabled(camera);
    connect(cameraCard, &QPushButton::clicked, this, [this] {
        // A slot cannot await, so the task is handed to detach together with the log category and
        // the message for a failure.
        detach(_go(DeviceRole::baby), lcApp(), QStringLiteral("Role selection failed"));
    });
    outer->addWidget(cameraCard);
    auto* viewer = makeRoleCard(DeviceRole::parent, mobile ? AppIcon::phone : AppIcon::desktop,
                                l10n, this, l10n.roleSubtitle(DeviceRole::parent));
    connect(viewer, &QPushButton::clicked, this, [this] {
        detach(_go(DeviceRole::parent), lcApp(), QStringLiteral("Role selection failed"));
    });
    outer->addWidget(viewer);
    outer->addStretch(2);

    // The product's web address, when the build names one.
    const QString web = QUrl(app.context().settings().config().supportUrl).host();
    // The host is also empty when the configured value has no scheme, since QUrl then reads it as
    // a path; no footer is made in that case either.
    if (!web.isEmpty()) {
        auto* footer = new QLabel(web, this);
        footer->setObjectName(QStringLiteral("footer"));
        footer->setProperty("role", QStringLiteral("muted"));
        outer->addWidget(footer, 0, Qt::AlignHCenter);
    }
}

QCoro::Task<> RoleSelectionScreen::pairAsViewer(QString pinArg) {
    // The PIN is held by value in the coroutine's frame, so it outlives the caller's string while
    // _go waits.
    const QString pin = std::move(pinArg);
    auto going = _go(DeviceRole::parent);
    co_await std::move(going);
    // When permissions were refused, _go pushed nothing; the cast then gives null and the PIN is
    // dropped without a message beyond the snack bar.
    if (auto* pairing = qobject_cast<PairingScreen*>(_app.navigator().top()))
        pairing->connectPin(pin);
}

QCoro::Task<> RoleSelectionScreen::startAsCamera() {
    auto going = _go(DeviceRole::baby);
    co_await std::move(going);
    // The same test as in pairAsViewer: with no camera or no permission there is no pairing screen
    // to start.
    if (auto* pairing = qobject_cast<PairingScreen*>(_app.navigator().top()))
        pairing->startCamera();
}

QCoro::Task<> RoleSelectionScreen::_go(DeviceRole role) {
    if (role == DeviceRole::baby && !_app.cameraCapable()) {
        qCInfo(lcApp).noquote() << "No video capture device: this computer cannot be the camera";
        co_return;
    }
    auto& session = _app.session();
    auto asking = session.requestPermissions(role);
    // Both waits in this method carry the lifetime token, because the code after them uses members
    // of this screen, which may be closed meanwhile.
    const bool granted = co_await guarded(_lifetime.token(), std::move(asking));
    if (!granted) {
        // No role has been selected at this point and this screen stays in place, so the user can
        // tap a card again.
        _app.showSnackBar(_app.l10n().permissionsRequired());
        co_return;
    }
    // A camera at home is its own meeting point; a viewer's links choose theirs as they are added.
    auto selecting = session.selectRole(role, _app.cameraEndpoint());
    co_await guarded(_lifetime.token(), std::move(selecting));
    // Pushed only after selectRole has finished, so the pairing screen is not created while the
    // choice is still under way.
    _app.navigator().push(new PairingScreen(_app, false));
}

}  // namespace orvanta
