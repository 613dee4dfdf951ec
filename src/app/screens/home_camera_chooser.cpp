/*
 * Lets the user pick a camera from a live list or type its address, and turns the pick into an
 * endpoint on request. The browser's change signal remakes the rows, so the selection is kept as a
 * name in _chosen and not as a row. _typing says which of the two ways counts, and _userChose
 * stops the automatic choices once the user has clicked. choice() reads this state afresh and
 * looks the camera up again when it is called.
 */
#include "screens/home_camera_chooser.h"

#include "l10n/app_localizations.h"
#include "services/home/camera_browser.h"
#include "services/home/home_address.h"
#include "services/home/home_camera_endpoint.h"
#include "theme/app_theme.h"
#include "widgets/icons.h"

#include <QButtonGroup>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace orvanta {

namespace {

QPushButton* makeChoiceRow(const QString& text, AppIcon icon, QWidget* parent) {
    auto* row = new QPushButton(appIcon(icon, AppColors::brandBlue, 22), text, parent);
    row->setCheckable(true);
    row->setCursor(Qt::PointingHandCursor);
    row->setMinimumHeight(44);
    row->setIconSize(QSize(22, 22));
    row->setStyleSheet(
        QStringLiteral("QPushButton { text-align: left; padding: 8px 14px; background: #F1F5FC;"
                       " border: 1px solid #D0D7E2; border-radius: 12px; font-weight: 600; }"
                       "QPushButton:checked { background: #E3ECFB; border: 2px solid %1; }")
            .arg(AppColors::brandBlue.name()));
    return row;
}

}  // namespace

HomeCameraChooser::HomeCameraChooser(CameraBrowser& browser, const AppLocalizations& l10n,
                                     QWidget* parent)
    : QWidget(parent), _browser(browser), _l10n(l10n) {
    setObjectName(QStringLiteral("homeCameraChooser"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);

    auto* title = new QLabel(l10n.camerasOnThisNetwork(), this);
    title->setObjectName(QStringLiteral("homeCamerasTitle"));
    title->setProperty("role", QStringLiteral("muted"));
    column->addWidget(title);

    _group = new QButtonGroup(this);
    // The camera rows and the address row share this group, so checking one unchecks the other.
    _group->setExclusive(true);
    _rows = new QVBoxLayout;
    _rows->setSpacing(6);
    column->addLayout(_rows);

    _status = new QLabel(this);
    _status->setObjectName(QStringLiteral("homeCamerasStatus"));
    _status->setWordWrap(true);
    _status->setProperty("role", QStringLiteral("muted"));
    column->addWidget(_status);

    _typeAddress = makeChoiceRow(l10n.typeAnAddress(), AppIcon::link, this);
    _typeAddress->setObjectName(QStringLiteral("typeAddressOption"));
    _group->addButton(_typeAddress);
    // Clearing the name matters: a later rebuild would otherwise check that camera's row again
    // while an address is being typed.
    connect(_typeAddress, &QPushButton::clicked, this, [this] {
        _userChose = true;
        _chosen.clear();
        _setTyping(true);
        _address->setFocus();
    });
    column->addWidget(_typeAddress);

    _address = new QLineEdit(this);
    _address->setObjectName(QStringLiteral("addressField"));
    _address->setPlaceholderText(l10n.cameraAddressHint());
    _address->setInputMethodHints(Qt::ImhNoAutoUppercase | Qt::ImhUrlCharactersOnly);
    _address->hide();
    column->addWidget(_address);

    // The signal reports only later changes, so the first list is built by the direct call that
    // follows.
    connect(&_browser, &Observable::changed, this, &HomeCameraChooser::_rebuild);
    _rebuild();
}

void HomeCameraChooser::_setTyping(bool typing) {
    _typing = typing;
    _address->setVisible(typing);
    _typeAddress->setChecked(typing);
}

// Goes through click(), so the row's own handler sets the name, leaves typing mode and counts as
// the user's choice.
bool HomeCameraChooser::choose(const QString& name) {
    for (auto* row : _cameras) {
        if (row->property("cameraName").toString() != name) continue;
        row->click();
        return true;
    }
    return false;
}

// Makes the rows anew on each change and checks the one whose name is still chosen. Typing mode
// survives a rebuild: once it is on, even through a discovery problem, a lone camera that appears
// later is listed but not chosen.
void HomeCameraChooser::_rebuild() {
    for (auto* row : _cameras) {
        _group->removeButton(row);
        delete row;
    }
    _cameras.clear();
    const auto& cameras = _browser.cameras();
    // A camera chosen that left the network is chosen no more.
    if (!_chosen.isEmpty() && !_browser.camera(_chosen)) _chosen.clear();
    // Alone on the network, it is the one meant, until the user says otherwise.
    if (!_userChose && !_typing && _chosen.isEmpty() && cameras.size() == 1)
        _chosen = cameras.front().name;
    for (const auto& camera : cameras) {
        auto* row = makeChoiceRow(camera.name, AppIcon::videocam, this);
        row->setObjectName(QStringLiteral("foundCamera"));
        row->setProperty("cameraName", camera.name);
        row->setToolTip(camera.address().text());
        _group->addButton(row);
        // Checking a row from code emits no clicked signal, so an automatic choice leaves
        // _userChose false.
        row->setChecked(camera.name == _chosen);
        // The name is copied into the handler, so the handler does not depend on the browser's
        // list, which may change while the row exists.
        connect(row, &QPushButton::clicked, this, [this, name = camera.name] {
            _userChose = true;
            _chosen = name;
            _setTyping(false);
        });
        _rows->addWidget(row);
        // Made while the list is on screen: shown now, not after the next turn of the loop.
        row->show();
        _cameras.push_back(row);
    }
    // Nothing can be found: the address is the only way.
    if (_browser.problem() && !_userChose && _chosen.isEmpty()) _setTyping(true);

    // A discovery problem is reported even when cameras are listed. Without one, an empty list
    // reads as still looking until the browser has settled, and a filled list hides the label.
    QString status;
    if (_browser.problem()) {
        status = _l10n.camerasNotFindable(_l10n.discoveryProblemReason(*_browser.problem()));
    } else if (cameras.empty()) {
        status = _browser.settled() ? _l10n.noCamerasFoundYet() : _l10n.lookingForCameras();
    }
    _status->setText(status);
    _status->setVisible(!status.isEmpty());
}

// Returns either an endpoint with an empty error or a null endpoint with the reason. The typed
// text is parsed only here, without the spaces around it, so a half-typed address causes no
// message earlier.
HomeCameraChooser::Choice HomeCameraChooser::choice() const {
    if (_typing) {
        const auto typed = HomeAddress::parse(_address->text().trimmed());
        if (!typed) return {nullptr, _l10n.cameraAddressInvalid()};
        return {std::make_shared<HomeCameraEndpoint>(*typed), QString()};
    }
    if (!_chosen.isEmpty()) {
        // If the browser no longer knows the chosen name, this falls through to the request to
        // choose a camera.
        if (const auto camera = _browser.camera(_chosen))
            return {std::make_shared<HomeCameraEndpoint>(_browser, *camera), QString()};
    }
    return {nullptr, _l10n.chooseACamera()};
}

}  // namespace orvanta
