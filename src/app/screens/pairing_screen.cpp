/*
 * Shows one of two forms, starting this device as a camera or connecting to one by PIN, and runs
 * the chosen action as a coroutine. A typed PIN and a remembered camera take the same path:
 * _makeRoomFor clears the way, the link is made, and _showAdded leaves the screen. While an action
 * runs, _busy keeps a second one from starting through the main button or a rejoin. Waits go
 * through guarded() with the screen's lifetime token, so a coroutine ends with OwnerGone instead
 * of touching a screen that is gone. Other failures are logged and most are put into the error
 * label, with the form usable again.
 */
#include "screens/pairing_screen.h"

#include "app_context.h"
#include "core/async.h"
#include "core/errors.h"
#include "core/logging.h"
#include "l10n/app_localizations.h"
#include "orvanta_app.h"
#include "providers/session_provider.h"
#include "screens/baby_monitor_screen.h"
#include "screens/home_camera_chooser.h"
#include "screens/parent_monitor_screen.h"
#include "services/home/camera_browser.h"
#include "services/home/home_camera_endpoint.h"
#include "services/session/remembered_cameras.h"
#include "services/settings/settings_service.h"
#include "services/signaling/signaling_failure.h"
#include "services/webrtc/webrtc_controller.h"
#include "theme/app_theme.h"
#include "widgets/app_buttons.h"
#include "widgets/busy_spinner.h"
#include "widgets/icons.h"
#include "widgets/navigation_stack.h"
#include "widgets/safe_bottom.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QToolButton>
#include <QVBoxLayout>

namespace orvanta {

namespace {
// The PIN field's pattern repeats this length as a literal, so the two have to change together.
constexpr int kPinLength = 6;
// How long pairing at home waits for the network to list its cameras when none is chosen yet.
constexpr qint64 kSettleMs = 5'000;
}

// The form is chosen once, here. In camera mode the PIN and name fields, the saved cameras and the
// slot above the PIN are not created, so code that uses them has to check for them or run only in
// the viewer form.
PairingScreen::PairingScreen(OrvantaApp& app, bool addingCamera, QWidget* parent)
    : QWidget(parent), _app(app), _addingCamera(addingCamera) {
    setObjectName(QStringLiteral("PairingScreen"));
    const auto& l10n = app.l10n();
    const bool cameraMode = _cameraMode();

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(SafeBottom::paddingAboveNav(this));
    outer->setSpacing(14);

    // Title bar: back to the previous screen (nothing is undone), then the title.
    outer->addLayout(makeTitleBar(this,
                                  _addingCamera ? l10n.pairingTitleAddingCamera()
                                  : cameraMode  ? l10n.startCamera()
                                                : l10n.pairingTitleConnect(),
                                  [this] { _app.navigator().pop(); }));

    auto* intro = new QLabel(cameraMode ? l10n.pairingIntroCamera() : l10n.pairingIntroViewer(), this);
    intro->setObjectName(QStringLiteral("intro"));
    intro->setWordWrap(true);
    outer->addWidget(intro);

    if (!cameraMode) {
        // The rooms of this session where no camera has answered: most often a mistyped PIN,
        // which is what the user came here to fix.
        _noCamera = new QLabel(this);
        _noCamera->setObjectName(QStringLiteral("noCameraNote"));
        _noCamera->setWordWrap(true);
        const QColor c = AppColors::forStatus(MonitorStatus::waitingPeer);
        // Text and background come from one status colour: darkened by 30 percent for the text, at
        // 10 percent opacity behind it.
        _noCamera->setStyleSheet(
            QStringLiteral("QLabel { color: %1; background: rgba(%2,%3,%4,0.10);"
                           " border-radius: 10px; padding: 8px 12px; }")
                .arg(c.darker(130).name())
                .arg(c.red())
                .arg(c.green())
                .arg(c.blue()));
        _noCamera->hide();
        outer->addWidget(_noCamera);
        // Without a session there are no links to report on, and the note stays hidden.
        if (_app.hasSession()) {
            connect(&_app.session(), &Observable::changed, this, &PairingScreen::_refreshNoCamera);
            _refreshNoCamera();
        }
    }

    if (cameraMode) {
        auto* note = new QLabel(l10n.pairingNoteCamera(), this);
        note->setObjectName(QStringLiteral("note"));
        note->setWordWrap(true);
        note->setProperty("role", QStringLiteral("muted"));
        outer->addWidget(note);
    } else {
        _savedRoom = new QWidget(this);
        _savedRoom->setObjectName(QStringLiteral("savedRoom"));
        _savedRoomLayout = new QVBoxLayout(_savedRoom);
        _savedRoomLayout->setContentsMargins(0, 0, 0, 0);
        _savedRoomLayout->setSpacing(6);
        outer->addWidget(_savedRoom);
        // The saved rows depend on two sources, the remembered cameras and the links of the
        // session, so a change in either redraws them.
        connect(&app.context().rememberedCameras(), &Observable::changed, this, &PairingScreen::_rebuildSavedRoom);
        if (_app.hasSession())
            connect(&_app.session(), &Observable::changed, this, &PairingScreen::_rebuildSavedRoom);
        // The signals tell only of later changes; the first rows have to be built by hand.
        _rebuildSavedRoom();

        _abovePin = new QWidget(this);
        _abovePin->setObjectName(QStringLiteral("abovePin"));
        auto* slot = new QVBoxLayout(_abovePin);
        slot->setContentsMargins(0, 0, 0, 0);
        slot->setSpacing(6);
        // Hidden while empty, so that it leaves no gap in the form; placeAbovePin shows it with
        // its first widget.
        _abovePin->hide();
        outer->addWidget(_abovePin);
        // At home the cameras announce themselves: the user picks one, then types its PIN.
        if (app.context().settings().endpoint().isHome()) {
            _homeChooser = new HomeCameraChooser(app.cameraBrowser(), l10n, this);
            placeAbovePin(_homeChooser);
        }

        _pin = new QLineEdit(this);
        _pin->setObjectName(QStringLiteral("pinField"));
        _pin->setMaxLength(kPinLength);
        // The pattern accepts zero to six digits on purpose: QLineEdit emits returnPressed only
        // for acceptable input, so Enter on a short PIN still reaches _connectPin, which explains
        // the required length.
        _pin->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,6}")), _pin));
        _pin->setInputMethodHints(Qt::ImhDigitsOnly);
        _pin->setPlaceholderText(l10n.pinFieldHint());
        _pin->setAlignment(Qt::AlignCenter);
        QFont pf = _pin->font();
        pf.setPointSizeF(pf.pointSizeF() * 2);
        pf.setLetterSpacing(QFont::AbsoluteSpacing, 8);
        _pin->setFont(pf);
        outer->addWidget(_pin);

        auto* nameLabel = new QLabel(l10n.cameraNameLabel(), this);
        nameLabel->setProperty("role", QStringLiteral("muted"));
        outer->addWidget(nameLabel);
        _name = new QLineEdit(this);
        _name->setObjectName(QStringLiteral("nameField"));
        _name->setPlaceholderText(l10n.cameraNameHint());
        nameLabel->setBuddy(_name);
        outer->addWidget(_name);
        // Enter in either field does what the main button does, including its check for a running
        // action.
        connect(_pin, &QLineEdit::returnPressed, this, &PairingScreen::_onMainButton);
        connect(_name, &QLineEdit::returnPressed, this, &PairingScreen::_onMainButton);
    }

    _error = new QLabel(this);
    _error->setObjectName(QStringLiteral("error"));
    _error->setProperty("role", QStringLiteral("error"));
    _error->setWordWrap(true);
    _error->setTextInteractionFlags(Qt::TextSelectableByMouse);
    _error->hide();
    outer->addWidget(_error);
    outer->addStretch(1);

    // Kept in a member because _setBusy blanks the button while the spinner shows and needs the
    // text to put back.
    _mainButtonText = cameraMode ? l10n.startCamera() : _addingCamera ? l10n.addCamera() : l10n.connectButton();
    _mainButton = new QPushButton(_mainButtonText, this);
    _mainButton->setObjectName(QStringLiteral("mainButton"));
    _mainButton->setProperty("role", QStringLiteral("primary"));
    // Also holds the button's height while it has no text, so the form does not jump when an
    // action starts.
    _mainButton->setMinimumHeight(48);
    auto* spinnerRow = new QHBoxLayout(_mainButton);
    _spinner = new BusySpinner(Qt::white, _mainButton);
    _spinner->hide();
    spinnerRow->addWidget(_spinner, 0, Qt::AlignCenter);
    connect(_mainButton, &QPushButton::clicked, this, &PairingScreen::_onMainButton);
    outer->addWidget(_mainButton);
}

// One line for each link that has a PIN but no camera yet. With no such link the text is empty and
// the note disappears.
void PairingScreen::_refreshNoCamera() {
    QStringList lines;
    for (auto* link : _app.session().parentControllers()) {
        if (link->noCameraYet() && link->pin()) lines << _app.l10n().noCameraUsesPin(*link->pin());
    }
    _noCamera->setText(lines.join(QLatin1Char('\n')));
    _noCamera->setVisible(!lines.isEmpty());
}

// The order of the tests matters: adding a camera is a viewer's action whatever the session's
// role, and the role can be read only when there is a session.
bool PairingScreen::_cameraMode() const {
    if (_addingCamera) return false;
    // Asking for the role alone does not make a session.
    if (!_app.hasSession()) return false;
    return _app.session().role() == DeviceRole::baby;
}

// Keeps the order of the remembered list, oldest first as _rebuildSavedRoom reads it from the
// back. In camera mode nothing is offered.
std::vector<RememberedCamera> PairingScreen::_rejoinable() const {
    std::vector<RememberedCamera> out;
    if (_cameraMode()) return out;
    // Those the session does not watch now (a link still trying counts as watched).
    for (const auto& camera : _app.context().rememberedCameras().cameras()) {
        if (_app.hasSession() && _app.session().hasParentCamWithPin(camera.pin)) continue;
        out.push_back(camera);
    }
    return out;
}

QString PairingScreen::errorMessage() const { return _error->text(); }

// Throws all rows away and builds them anew, so it can be called at any change. In camera mode
// there is no container and it does nothing.
void PairingScreen::_rebuildSavedRoom() {
    if (!_savedRoom) return;
    // Taking an item out of a layout leaves its widget alive under its parent, so the widget is
    // deleted as well; a row takes its buttons with it.
    while (auto* item = _savedRoomLayout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const auto cameras = _rejoinable();
    _savedRoom->setVisible(!cameras.empty());
    if (cameras.empty()) return;
    const auto& l10n = _app.l10n();
    // The most recent first.
    for (auto it = cameras.rbegin(); it != cameras.rend(); ++it) {
        const RememberedCamera& camera = *it;
        // The name given by the user comes first, then the name the camera had at home, then the
        // default name. With an empty label and a home name of "Nursery" the button offers
        // "Nursery".
        const QString title = camera.label.isEmpty()
                                  ? (camera.home && !camera.home->name.isEmpty() ? camera.home->name
                                                                                 : l10n.defaultCameraName(1))
                                  : camera.label;
        QString text = l10n.rejoinRoom(title);
        if (camera.savedAt.isValid()) text += QStringLiteral("\n") + l10n.savedRoomDetail(camera.pin, camera.savedAt);
        auto* row = new QWidget(_savedRoom);
        auto* rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(0, 0, 0, 0);
        auto* rejoin = new QPushButton(text, row);
        rejoin->setObjectName(QStringLiteral("rejoinButton"));
        rejoin->setProperty("role", QStringLiteral("outlined"));
        // A change in the session can rebuild the rows in the middle of an action, and the new
        // buttons must then start disabled like the ones they replace.
        rejoin->setEnabled(!_busy);
        // The PIN is captured by value: the camera belongs to a local list that is gone by the
        // time of the click.
        connect(rejoin, &QPushButton::clicked, this, [this, pin = camera.pin] {
            detach(_rejoin(pin), lcApp(), QStringLiteral("Rejoin failed"));
        });
        rowLayout->addWidget(rejoin, 1);
        auto* forget = new QPushButton(l10n.forgetSavedRoom(), row);
        forget->setObjectName(QStringLiteral("forgetButton"));
        forget->setProperty("role", QStringLiteral("text"));
        forget->setEnabled(!_busy);
        connect(forget, &QPushButton::clicked, this, [this, pin = camera.pin] {
            detach(_forgetSavedRoom(pin), lcApp(), QStringLiteral("Forgetting the camera failed"));
        });
        rowLayout->addWidget(forget);
        _savedRoomLayout->addWidget(row);
    }

    auto* divider = new QLabel(l10n.orEnterNewPin(), _savedRoom);
    divider->setObjectName(QStringLiteral("divider"));
    divider->setProperty("role", QStringLiteral("muted"));
    _savedRoomLayout->addWidget(divider, 0, Qt::AlignHCenter);
}

// The PIN and name fields stay editable meanwhile; that does not disturb a running attempt, which
// works on its own copies of the values.
void PairingScreen::_setBusy(bool busy) {
    _busy = busy;
    _mainButton->setEnabled(!busy);
    _mainButton->setText(busy ? QString() : _mainButtonText);
    _spinner->setVisible(busy);
    if (_savedRoom) {
        for (auto* button : _savedRoom->findChildren<QPushButton*>()) button->setEnabled(!busy);
    }
}

// An empty text clears the message and hides the label, so it takes no room.
void PairingScreen::_setError(const QString& text) {
    _error->setText(text);
    _error->setVisible(!text.isEmpty());
}

// For the viewer form only, as the PIN field exists only there. It takes the button's path, so it
// is ignored while busy and uses whatever name is in the name field.
void PairingScreen::connectPin(const QString& pin) {
    _pin->setText(pin);
    _onMainButton();
}

void PairingScreen::startCamera() {
    if (_cameraMode()) _onMainButton();
}

// The slot's layout becomes the owner of the widget's place, and its order is the order of the
// calls. Does nothing in camera mode or for a null widget.
void PairingScreen::placeAbovePin(QWidget* widget) {
    if (!_abovePin || !widget) return;
    _abovePin->layout()->addWidget(widget);
    _abovePin->show();
}

void PairingScreen::_onMainButton() {
    // Enter, connectPin and startCamera get here without the disabled button in the way, so the
    // flag is what prevents a second attempt.
    if (_busy) return;
    if (_cameraMode()) {
        detach(_startBaby(), lcApp(), QStringLiteral("Starting the camera failed"));
        return;
    }
    detach(_connectPin(_pin->text().trimmed(), _name->text().trimmed()), lcApp(),
           QStringLiteral("Connecting failed"));
}

// The row is not removed here; it goes when the remembered cameras report their change and the
// rows are rebuilt.
QCoro::Task<> PairingScreen::_forgetSavedRoom(QString pinArg) {
    const QString pin = std::move(pinArg);
    auto forgetting = _app.context().rememberedCameras().forget(pin);
    co_await guarded(_lifetime.token(), std::move(forgetting));
}

// True when a new link for this PIN may be added. On false the reason is already in the error
// label, so callers only end their busy state.
QCoro::Task<bool> PairingScreen::_makeRoomFor(QString pinArg) {
    const QString pin = std::move(pinArg);
    const auto& l10n = _app.l10n();
    auto& session = _app.session();
    if (session.hasParentCamWithPin(pin)) {
        // A link of this PIN whose start failed is still trying in the background; asking again
        // is the user's retry, made now with a fresh link.
        WebRtcController* failed = nullptr;
        for (auto* link : session.parentControllers())
            if (link->pin() == pin && link->startFailed()) failed = link;
        if (!failed) {
            _setError(l10n.cameraAlreadyConnected());
            co_return false;
        }
        auto removing = session.removeParentCam(failed);
        co_await guarded(_lifetime.token(), std::move(removing));
    }
    // Counted after a failed link has been removed, so retrying works with all places taken: the
    // link being replaced does not count against its own retry.
    if (static_cast<int>(session.parentControllers().size()) >= SessionProvider::kMaxCameras) {
        _setError(l10n.cameraLimitReached());
        co_return false;
    }
    co_return true;
}

// When adding, the screen that opened this one comes back. Otherwise the monitor takes this
// screen's place, so going back from it does not lead to the pairing form.
void PairingScreen::_showAdded() {
    if (_addingCamera) {
        _app.navigator().pop();
    } else {
        _app.navigator().replaceTop(new ParentMonitorScreen(_app));
    }
}

QCoro::Task<> PairingScreen::_rejoin(QString pinArg) {
    const QString pin = std::move(pinArg);
    const RememberedCamera* remembered = _app.context().rememberedCameras().find(pin);
    if (!remembered || _busy) co_return;
    // Copied before the first wait, because the pointer leads into a list that can change while
    // this coroutine is suspended.
    const RememberedCamera camera = *remembered;
    _setBusy(true);
    _setError(QString());
    auto making = _makeRoomFor(pin);
    if (!co_await guarded(_lifetime.token(), std::move(making))) {
        _setBusy(false);
        co_return;
    }
    // Whatever fails below is shown here; only the screen going away ends this quietly.
    try {
        auto rejoining = _app.rejoin(camera);
        co_await guarded(_lifetime.token(), std::move(rejoining));
    } catch (const OwnerGone&) {
        // Passed on at once: the screen is gone, and the handler below would write to its labels.
        throw;
    } catch (const std::exception& e) {
        qCInfo(lcApp).noquote() << "Rejoining a camera failed:" << errorText(e);
        const auto* signaling = dynamic_cast<const SignalingError*>(&e);
        // A camera at home that has a new PIN says so; anything else may be a camera that is away.
        if (!(camera.home && signaling && signaling->kind() == SignalingFailure::noCamera))
            _setError(_app.l10n().rejoinFailed());
        _setBusy(false);
        co_return;
    }
    // Busy is left on after a success, so nothing can be started on a screen that is being left.
    _showAdded();
}

QCoro::Task<> PairingScreen::_connectPin(QString pin, QString name) {
    const auto& l10n = _app.l10n();
    auto& session = _app.session();
    _setBusy(true);
    _setError(QString());
    // Tested before anything else is touched, so a PIN of five digits costs no link and no wait.
    if (pin.size() != kPinLength) {
        _setError(l10n.pinMustBe6Digits());
        _setBusy(false);
        co_return;
    }
    auto making = _makeRoomFor(pin);
    if (!co_await guarded(_lifetime.token(), std::move(making))) {
        _setBusy(false);
        co_return;
    }
    const QString trimmed = name.trimmed();
    // No name is passed on as nullopt and not as an empty string, which leaves room for the
    // camera's own name further down.
    std::optional<QString> label = trimmed.isEmpty() ? std::nullopt : std::optional<QString>(trimmed);
    SignalingService::EndpointSource endpoint;
    RememberedCamera remembered;
    remembered.pin = pin;
    remembered.label = trimmed;
    if (_homeChooser) {
        auto& browser = _app.cameraBrowser();
        if (!_homeChooser->choice().endpoint && !browser.settled()) {
            // Right after the start (a PIN given on the command line): the network's answers
            // first, which choose the one camera there is.
            auto settling = browser.settle(kSettleMs);
            co_await guarded(_lifetime.token(), std::move(settling));
        }
        // Asked again after the wait, since a camera may have been chosen in the meantime. If
        // there is still none, the chooser supplies the reason to show.
        const auto choice = _homeChooser->choice();
        if (!choice.endpoint) {
            _setError(choice.error);
            _setBusy(false);
            co_return;
        }
        // Only the link's label falls back to the camera's own name. The remembered label stays
        // empty, and the saved row then takes its title from the home name.
        if (!label && !choice.endpoint->name().isEmpty()) label = choice.endpoint->name();
        endpoint = HomeCameraEndpoint::source(choice.endpoint);
        remembered.home = RememberedCamera::Home{choice.endpoint->name(), choice.endpoint->address()};
    }
    // Whatever fails below is shown here; only the screen going away ends this quietly.
    std::exception_ptr failure;
    // The failure is stored and dealt with after the block because C++ allows no co_await inside a
    // catch handler, and removing a refused link has to be awaited.
    try {
        // Remembering comes second, so a PIN that failed to connect is not offered again as a
        // saved camera.
        auto adding = session.addParentCam(pin, label, endpoint);
        co_await guarded(_lifetime.token(), std::move(adding));
        // Watched again after a restart, reached the same way.
        auto remembering = _app.context().rememberedCameras().remember(remembered);
        co_await guarded(_lifetime.token(), std::move(remembering));
    } catch (const OwnerGone&) {
        throw;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        _showAdded();
        co_return;
    }
    bool refused = false;
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        qCInfo(lcApp).noquote() << "Connecting to a camera failed:" << errorText(e);
        _setError(l10n.connectFailureMessage(e, _homeChooser != nullptr));
        // A camera at home that refused the PIN would count every retry of the link as one more
        // guess, until even the right PIN is refused: the link goes.
        if (const auto* signaling = dynamic_cast<const SignalingError*>(&e)) {
            // For other failures the link stays and goes on trying; the next attempt with the same
            // PIN replaces it in _makeRoomFor.
            refused = signaling->kind() == SignalingFailure::noCamera ||
                      signaling->kind() == SignalingFailure::rateLimited;
        }
    }
    if (refused) {
        for (auto* link : session.parentControllers()) {
            // Only a link of this PIN that failed to start is taken, so working cameras are left
            // alone.
            if (link->pin() != pin || !link->startFailed()) continue;
            auto removing = session.removeParentCam(link);
            co_await guarded(_lifetime.token(), std::move(removing));
            // The removal changes the list this loop walks over, so the loop must not continue
            // after it.
            break;
        }
    }
    // Comes after the removal, so a quick second attempt does not meet the old link.
    _setBusy(false);
}

// The counterpart of _connectPin for camera mode, with no input to check. On success the screen is
// replaced while still busy; on failure the button comes back for another try.
QCoro::Task<> PairingScreen::_startBaby() {
    _setBusy(true);
    _setError(QString());
    // Whatever fails below is shown here; only the screen going away ends this quietly.
    try {
        // The camera's PIN of its last run, so its viewers find it again.
        auto starting = _app.startCamera();
        co_await guarded(_lifetime.token(), std::move(starting));
    } catch (const OwnerGone&) {
        throw;
    } catch (const std::exception& e) {
        qCInfo(lcApp).noquote() << "Starting the camera failed:" << errorText(e);
        _setError(_app.l10n().connectFailureMessage(e));
        _setBusy(false);
        co_return;
    }
    // The camera's screen shows the PIN.
    _app.navigator().replaceTop(new BabyMonitorScreen(_app));
}

}  // namespace orvanta
