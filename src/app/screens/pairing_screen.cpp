/*
 * Lays out one widget in one of two shapes, chosen from the constructor flag and the session's
 * role: a camera start page, or a PIN form with a saved-room shortcut. The main button, Enter in
 * either field and connectPin() meet in _onMainButton(), while the rejoin button starts the
 * connect coroutine directly. The connect and start coroutines mark the screen busy first; a
 * failed check or join writes to the error line and clears busy, and success leaves the screen
 * through the navigator while still busy. Their waits are tied to _lifetime, so they end once the
 * widget is gone instead of touching its members.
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
#include "screens/parent_monitor_screen.h"
#include "services/session/last_room_service.h"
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
// Shared by the field's length limit, the check in _connectPin() and the saved-room test. The
// validator pattern spells out the same 6 by hand, so the two must change together.
constexpr int kPinLength = 6;
}

PairingScreen::PairingScreen(OrvantaApp& app, bool addingCamera, QWidget* parent)
    : QWidget(parent), _app(app), _addingCamera(addingCamera) {
    setObjectName(QStringLiteral("PairingScreen"));
    const auto& l10n = app.l10n();
    // Decides which widgets get created. In camera mode _pin, _name, _savedRoom and _noCamera stay
    // null, so code that uses them has to check first or run for a viewer only.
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
        // Each arg() fills the lowest placeholder still left, so the order is text colour, red,
        // green, blue. Background and text come from one status colour: the background at 10%
        // opacity, the text with its brightness divided by 1.3 so that it stands out on the tint.
        _noCamera->setStyleSheet(
            QStringLiteral("QLabel { color: %1; background: rgba(%2,%3,%4,0.10);"
                           " border-radius: 10px; padding: 8px 12px; }")
                .arg(c.darker(130).name())
                .arg(c.red())
                .arg(c.green())
                .arg(c.blue()));
        _noCamera->hide();
        outer->addWidget(_noCamera);
        // Without a session there are no links to list and the note stays hidden. The signal
        // reports later changes only, hence the direct call for the state at opening.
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
        connect(&app.context().lastRoom(), &Observable::changed, this, &PairingScreen::_rebuildSavedRoom);
        _rebuildSavedRoom();

        _pin = new QLineEdit(this);
        _pin->setObjectName(QStringLiteral("pinField"));
        _pin->setMaxLength(kPinLength);
        // A short PIN has to count as acceptable: a line edit emits returnPressed only when its
        // validator accepts the text. With 123 typed, Enter therefore still reaches _connectPin(),
        // which explains the length; a pattern of exactly six digits would swallow the key.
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

    // Kept in a member because _setBusy() blanks the button while the spinner, laid out inside it,
    // takes the place of the text, and has to put the same text back afterwards.
    _mainButtonText = cameraMode ? l10n.startCamera() : _addingCamera ? l10n.addCamera() : l10n.connectButton();
    _mainButton = new QPushButton(_mainButtonText, this);
    _mainButton->setObjectName(QStringLiteral("mainButton"));
    _mainButton->setProperty("role", QStringLiteral("primary"));
    _mainButton->setMinimumHeight(48);
    auto* spinnerRow = new QHBoxLayout(_mainButton);
    _spinner = new BusySpinner(Qt::white, _mainButton);
    _spinner->hide();
    spinnerRow->addWidget(_spinner, 0, Qt::AlignCenter);
    connect(_mainButton, &QPushButton::clicked, this, &PairingScreen::_onMainButton);
    outer->addWidget(_mainButton);
}

// Adds one line for each link that has a PIN but no camera yet. It starts from an empty list every
// time, so a link that gets its answer drops out at the next session change, and the note hides
// with the last one.
void PairingScreen::_refreshNoCamera() {
    QStringList lines;
    for (auto* link : _app.session().parentControllers()) {
        if (link->noCameraYet() && link->pin()) lines << _app.l10n().noCameraUsesPin(*link->pin());
    }
    _noCamera->setText(lines.join(QLatin1Char('\n')));
    _noCamera->setVisible(!lines.isEmpty());
}

// The flag wins over the role, since adding a camera is something a viewer does. No session also
// counts as viewer, which makes the PIN form the default.
bool PairingScreen::_cameraMode() const {
    if (_addingCamera) return false;
    // Asking for the role alone does not make a session.
    if (!_app.hasSession()) return false;
    return _app.session().role() == DeviceRole::baby;
}

// A stored PIN of another length could only end in the length error of _connectPin(), so it is
// treated like having no saved room.
bool PairingScreen::_savedRoomShown() const {
    const auto& pin = _app.context().lastRoom().pin();
    return !_cameraMode() && !_addingCamera && pin && pin->size() == kPinLength;
}

QString PairingScreen::errorMessage() const { return _error->text(); }

void PairingScreen::_rebuildSavedRoom() {
    if (!_savedRoom) return;
    // takeAt() hands over the layout item but not the widget it points to, so both are deleted.
    // Without the first delete the old buttons would stay visible as children of _savedRoom.
    while (auto* item = _savedRoomLayout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    _savedRoom->setVisible(_savedRoomShown());
    if (!_savedRoomShown()) return;
    const auto& l10n = _app.l10n();
    const auto& room = _app.context().lastRoom();
    // Dereferenced without a test because _savedRoomShown() has just required a PIN of full
    // length.
    const QString pin = *room.pin();

    QString text = l10n.rejoinRoom(room.displayTitle([&l10n](int n) { return l10n.defaultCameraName(n); }));
    if (room.savedAt()) text += QStringLiteral("\n") + l10n.savedRoomDetail(pin, *room.savedAt());
    auto* rejoin = new QPushButton(text, _savedRoom);
    rejoin->setObjectName(QStringLiteral("rejoinButton"));
    rejoin->setProperty("role", QStringLiteral("outlined"));
    // Buttons made during a running attempt, for example when saving the room triggers a rebuild,
    // must start out locked: _setBusy() reaches only those that exist when it is called.
    rejoin->setEnabled(!_busy);
    connect(rejoin, &QPushButton::clicked, this, [this] {
        // Reads the room at click time instead of capturing it, so the button follows the stored
        // room and does nothing if the PIN has been cleared.
        const auto& r = _app.context().lastRoom();
        if (!r.pin()) return;
        detach(_connectPin(*r.pin(), r.label().value_or(QString()), true), lcApp(),
               QStringLiteral("Rejoin failed"));
    });
    _savedRoomLayout->addWidget(rejoin);

    auto* forget = new QPushButton(l10n.forgetSavedRoom(), _savedRoom);
    forget->setObjectName(QStringLiteral("forgetButton"));
    forget->setProperty("role", QStringLiteral("text"));
    forget->setEnabled(!_busy);
    connect(forget, &QPushButton::clicked, this,
            [this] { detach(_forgetSavedRoom(), lcApp(), QStringLiteral("Forgetting the room failed")); });
    _savedRoomLayout->addWidget(forget, 0, Qt::AlignRight);

    auto* divider = new QLabel(l10n.orEnterNewPin(), _savedRoom);
    divider->setObjectName(QStringLiteral("divider"));
    divider->setProperty("role", QStringLiteral("muted"));
    _savedRoomLayout->addWidget(divider, 0, Qt::AlignHCenter);
}

// Locks the buttons only. The text fields stay editable, and Enter in them is stopped by the _busy
// test in _onMainButton(); a running attempt works on its own copies of PIN and name.
void PairingScreen::_setBusy(bool busy) {
    _busy = busy;
    _mainButton->setEnabled(!busy);
    _mainButton->setText(busy ? QString() : _mainButtonText);
    _spinner->setVisible(busy);
    if (_savedRoom) {
        for (auto* button : _savedRoom->findChildren<QPushButton*>()) button->setEnabled(!busy);
    }
}

// Empty text hides the line, which is how a new attempt removes the error of the previous one.
void PairingScreen::_setError(const QString& text) {
    _error->setText(text);
    _error->setVisible(!text.isEmpty());
}

// Needs the PIN form, so it must not be called in camera mode, where _pin is null. While an
// attempt is running it only changes the field's text.
void PairingScreen::connectPin(const QString& pin) {
    _pin->setText(pin);
    _onMainButton();
}

void PairingScreen::_onMainButton() {
    if (_busy) return;
    if (_cameraMode()) {
        detach(_startBaby(), lcApp(), QStringLiteral("Starting the camera failed"));
        return;
    }
    detach(_connectPin(_pin->text().trimmed(), _name->text().trimmed()), lcApp(),
           QStringLiteral("Connecting failed"));
}

QCoro::Task<> PairingScreen::_forgetSavedRoom() {
    auto clearing = _app.context().lastRoom().clear();
    co_await guarded(_lifetime.token(), std::move(clearing));
    // Reached only if the screen outlived the wait; otherwise the guard has already ended the
    // coroutine.
    _rebuildSavedRoom();
}

// PIN and name are taken by value because the coroutine runs on after the caller's temporaries,
// such as the trimmed field text, are gone. The checks go from length to duplicate to camera
// limit, and each early return has to clear busy or the buttons would stay locked.
QCoro::Task<> PairingScreen::_connectPin(QString pin, QString name, bool fromRejoin) {
    const auto& l10n = _app.l10n();
    auto& session = _app.session();
    _setBusy(true);
    _setError(QString());
    if (pin.size() != kPinLength) {
        _setError(l10n.pinMustBe6Digits());
        _setBusy(false);
        co_return;
    }
    if (session.hasParentCamWithPin(pin)) {
        // A link of this PIN whose start failed is still trying in the background; asking again
        // is the user's retry, made now with a fresh link.
        WebRtcController* failed = nullptr;
        // pin() is optional, and a link without one never equals the typed PIN. If no match has
        // failed to start, the PIN belongs to a working link and the request is refused.
        for (auto* link : session.parentControllers())
            if (link->pin() == pin && link->startFailed()) failed = link;
        if (!failed) {
            _setError(l10n.cameraAlreadyConnected());
            _setBusy(false);
            co_return;
        }
        // Done before the limit is tested, so that retrying a failed link in a full session is not
        // refused for the place that link itself was taking.
        auto removing = session.removeParentCam(failed);
        co_await guarded(_lifetime.token(), std::move(removing));
    }
    if (static_cast<int>(session.parentControllers().size()) >= SessionProvider::kMaxCameras) {
        _setError(l10n.cameraLimitReached());
        _setBusy(false);
        co_return;
    }
    const QString trimmed = name.trimmed();
    // A name that is empty or only spaces becomes no label at all, so that an empty string is not
    // stored as the camera's name.
    const std::optional<QString> label = trimmed.isEmpty() ? std::nullopt : std::optional<QString>(trimmed);
    // Whatever fails below is shown here; only the screen going away ends this quietly.
    std::exception_ptr failure;
    // The room is saved only after addParentCam() has finished, so a PIN that fails to connect
    // does not replace the saved one.
    try {
        auto adding = session.addParentCam(pin, label);
        co_await guarded(_lifetime.token(), std::move(adding));
        auto saving = _app.context().lastRoom().save(label, pin);
        co_await guarded(_lifetime.token(), std::move(saving));
    } catch (const OwnerGone&) {
        // Has to come before the catch-all: stored as an ordinary failure, it would be reported on
        // widgets that no longer exist.
        throw;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        // When adding, the monitor is already below this screen and pop() returns to it. Otherwise
        // the monitor takes this screen's place, so going back from it does not lead to the PIN
        // form.
        if (_addingCamera) {
            _app.navigator().pop();
        } else {
            _app.navigator().replaceTop(new ParentMonitorScreen(_app));
        }
        co_return;
    }
    // Throws the stored failure again to get at its text. A rejoin has a fixed message, since the
    // user typed nothing that could be corrected.
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        qCInfo(lcApp).noquote() << "Connecting to a camera failed:" << errorText(e);
        _setError(fromRejoin ? l10n.rejoinFailed() : l10n.connectFailureMessage(e));
    }
    _setBusy(false);
}

// A successful start falls through to replaceTop() with the button still locked, so a second press
// cannot start the camera again during the change of screens.
QCoro::Task<> PairingScreen::_startBaby() {
    _setBusy(true);
    _setError(QString());
    // Whatever fails below is shown here; only the screen going away ends this quietly.
    try {
        auto starting = _app.session().startAsBaby();
        co_await guarded(_lifetime.token(), std::move(starting));
    } catch (const OwnerGone&) {
        throw;
    } catch (const std::exception& e) {
        qCInfo(lcApp).noquote() << "Starting the camera failed:" << errorText(e);
        _setError(_app.l10n().connectionStartFailed(errorText(e)));
        _setBusy(false);
        co_return;
    }
    // The camera's screen shows the PIN.
    _app.navigator().replaceTop(new BabyMonitorScreen(_app));
}

}  // namespace orvanta
