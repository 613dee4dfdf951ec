/*
 * Builds the settings page once in the constructor, from the values the settings service holds at
 * that moment, and writes each change back through that service. The row helpers create a control,
 * hang it on the list's column and turn a user's click into a callback; the callback updates the
 * screen's own copy and starts a detached coroutine for the write. A refused write of a switch or
 * segment value ends in _showStoredValues, which reads the service again. The connection section
 * keeps its own form, with separate coroutines to store and to test what was typed. The list
 * widget needs its QVBoxLayout before a row helper runs, because the helpers cast list->layout()
 * to it.
 */
#include "screens/settings_screen.h"

#include "app_context.h"
#include "core/async.h"
#include "core/errors.h"
#include "core/logging.h"
#include "l10n/app_localizations.h"
#include "orvanta_app.h"
#include "platform/autostart_entry.h"
#include "services/settings/settings_service.h"
#include "services/signaling/connection_tester.h"
#include "theme/app_theme.h"
#include "widgets/app_buttons.h"
#include "widgets/icons.h"
#include "widgets/navigation_stack.h"
#include "widgets/safe_bottom.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

namespace orvanta {

namespace {

// An on/off switch: a pill track with a round knob, blue and to the right when on.
class ToggleSwitch final : public QAbstractButton {
public:
    // The size is fixed to the hint, so the row's layout can't stretch the track that paintEvent
    // derives from rect().
    explicit ToggleSwitch(QWidget* parent) : QAbstractButton(parent) {
        setCheckable(true);
        setCursor(Qt::PointingHandCursor);
        setFixedSize(sizeHint());
    }
    QSize sizeHint() const override { return {52, 32}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // With the 52 by 32 size the track runs from x 2 to 50 and y 4 to 28, so it is 24 high
        // with 12 as its corner radius.
        const QRectF track = QRectF(rect()).adjusted(2, 4, -2, -4);
        p.setPen(Qt::NoPen);
        p.setBrush(isChecked() ? AppColors::brandBlue : QColor(0xC5, 0xCC, 0xD6));
        p.drawRoundedRect(track, track.height() / 2, track.height() / 2);
        // The knob keeps 3 pixels to the track's edge: 24 - 6 gives a diameter of 18, drawn at x =
        // 50 - 18 - 3 = 29 when on and at x = 2 + 3 = 5 when off.
        const double d = track.height() - 6;
        const double x = isChecked() ? track.right() - d - 3 : track.left() + 3;
        p.setBrush(Qt::white);
        p.drawEllipse(QRectF(x, track.top() + 3, d, d));
    }
};

QLabel* sectionHeading(const QString& text, const QString& name, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    QFont f = label->font();
    f.setBold(true);
    // Scales the font the label already has, so the heading follows the application's font size.
    f.setPointSizeF(f.pointSizeF() * 0.95);
    label->setFont(f);
    label->setStyleSheet(QStringLiteral("QLabel { color: %1; }").arg(AppColors::brandBlue.name()));
    return label;
}

// A title over a muted explanation.
QVBoxLayout* titled(const QString& title, const QString& subtitle, QWidget* parent) {
    // The layout is returned without a parent and the caller has to add it to another layout. The
    // labels belong to the given parent from the start.
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* t = new QLabel(title, parent);
    t->setWordWrap(true);
    QFont f = t->font();
    f.setWeight(QFont::DemiBold);
    t->setFont(f);
    auto* s = new QLabel(subtitle, parent);
    s->setWordWrap(true);
    s->setProperty("role", QStringLiteral("muted"));
    texts->addWidget(t);
    texts->addWidget(s);
    return texts;
}

}  // namespace

// Reads the stored values first, because the rows below take their starting state from these
// members. The connection section and the autostart row are built under conditions, so their
// pointers can stay null.
SettingsScreen::SettingsScreen(OrvantaApp& app, QWidget* parent) : QWidget(parent), _app(app) {
    setObjectName(QStringLiteral("SettingsScreen"));
    const auto& l10n = app.l10n();
    auto& settings = app.context().settings();
    _keepScreenOn = settings.keepScreenOn();
    _securityAlerts = settings.cryAlertsEnabled();
    _videoQuality = settings.videoQuality();
    _alertSensitivity = settings.alertSensitivity();
    // The version and build number are the build's own: they are known at once.
    const auto& config = settings.config();
    if (!config.appVersion.isEmpty()) {
        // Without a build number the version stands alone, with no trailing plus sign.
        _versionText = config.buildNumber.isEmpty()
                           ? config.appVersion
                           : config.appVersion + QLatin1Char('+') + config.buildNumber;
    }

    auto* outer = new QVBoxLayout(this);
    const QMargins pad = SafeBottom::paddingAboveNav(this);
    // The bottom padding is left out here and given to the column inside the scroll area, so the
    // list runs down to the window's edge while its last row can still be scrolled clear of it.
    outer->setContentsMargins(pad.left(), pad.top(), pad.right(), 0);
    outer->setSpacing(12);

    outer->addLayout(makeTitleBar(this, l10n.settings(), [this] { _app.navigator().pop(); }));

    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("settingsList"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* list = new QWidget(scroll);
    list->setObjectName(QStringLiteral("settingsContent"));
    auto* column = new QVBoxLayout(list);
    column->setContentsMargins(0, 4, 0, pad.bottom());
    column->setSpacing(14);
    // The column layout is already on the list here, as QScrollArea asks for when a widget is
    // handed over.
    scroll->setWidget(list);
    // The list shows the window's colour, not the scroll area's base.
    scroll->viewport()->setAutoFillBackground(false);
    // This has to follow setWidget, which turns the list's autoFillBackground on.
    list->setAutoFillBackground(false);
    outer->addWidget(scroll, 1);

    column->addWidget(
        sectionHeading(l10n.monitoringSection(), QStringLiteral("monitoringSection"), list));
    // The switch is kept in a member because _showStoredValues has to move it back after a refused
    // write.
    _keepScreenOnSwitch =
        _addSwitchRow(list, QStringLiteral("keepScreenOnSwitch"), l10n.keepScreenOn(),
                      l10n.keepScreenOnSubtitle(), _keepScreenOn, [this](bool on) {
                          _keepScreenOn = on;
                          detach(_store(_app.context().settings().setKeepScreenOn(on)),
                                 lcSettings(), QStringLiteral("Storing keep-screen-on failed"));
                      });
    // Offered where this computer can be a camera and the program knows how it is started.
    if (_app.cameraCapable() && !_app.cameraCommand().isEmpty()) {
        // Stays null where the row is not offered. _setAutostart uses the pointer unchecked, which
        // holds because it is called from this switch's own handler.
        _autostartSwitch =
            _addSwitchRow(list, QStringLiteral("autostartSwitch"), l10n.startAsCameraAtLogin(),
                          l10n.startAsCameraAtLoginSubtitle(), AutostartEntry().enabled(),
                          [this](bool on) { _setAutostart(on); });
    }
    _securityAlertsSwitch =
        _addSwitchRow(list, QStringLiteral("securityAlertsSwitch"), l10n.securityAlerts(),
                      l10n.securityAlertsSubtitle(), _securityAlerts, [this](bool on) {
                          _securityAlerts = on;
                          detach(_store(_app.context().settings().setCryAlertsEnabled(on)),
                                 lcSettings(), QStringLiteral("Storing security alerts failed"));
                      });
    // A segment's index is cast to the enum and back, so the labels, kVideoQualityNames and the
    // enum's values must run in the same order. A click on the third label, for instance, arrives
    // as index 2 and is stored as the enum value 2.
    _quality = _addSegments(
        list, QStringLiteral("videoQuality"), l10n.videoQuality(), l10n.videoQualitySubtitle(),
        {l10n.videoQualityLow(), l10n.videoQualityMedium(), l10n.videoQualityHigh()},
        kVideoQualityNames, static_cast<int>(_videoQuality), [this](int index) {
            _videoQuality = static_cast<VideoQuality>(index);
            detach(_store(_app.context().settings().setVideoQuality(_videoQuality)), lcSettings(),
                   QStringLiteral("Storing the video quality failed"));
        });
    // The same index rule applies here: labels, kAlertSensitivityNames and the values of
    // AlertSensitivity have to agree in order.
    _sensitivity = _addSegments(
        list, QStringLiteral("alertSensitivity"), l10n.alertSensitivity(),
        l10n.alertSensitivitySubtitle(),
        {l10n.alertSensitivityLow(), l10n.alertSensitivityMedium(), l10n.alertSensitivityHigh()},
        kAlertSensitivityNames, static_cast<int>(_alertSensitivity), [this](int index) {
            _alertSensitivity = static_cast<AlertSensitivity>(index);
            detach(_store(_app.context().settings().setAlertSensitivity(_alertSensitivity)),
                   lcSettings(), QStringLiteral("Storing the alert sensitivity failed"));
        });

    // Only where the window's own choice applies (a program with a secret store for its token).
    if (settings.usesWindowConnection()) {
        column->addSpacing(6);
        _addConnection(list);
    }

    column->addSpacing(6);
    column->addWidget(sectionHeading(l10n.aboutSection(), QStringLiteral("aboutSection"), list));
    _addLinkRow(list, QStringLiteral("privacyLink"), l10n.privacyPolicy(), config.privacyUrl);
    _addLinkRow(list, QStringLiteral("termsLink"), l10n.termsOfUse(), config.termsUrl);
    _addLinkRow(list, QStringLiteral("supportLink"), l10n.support(), config.supportUrl);
    if (!_versionText.isEmpty()) {
        auto* version = new QLabel(l10n.version(_versionText), list);
        version->setObjectName(QStringLiteral("versionLine"));
        version->setProperty("role", QStringLiteral("muted"));
        column->addWidget(version);
    }
    // Takes up the spare height, so the rows stay together at the top of a tall window.
    column->addStretch(1);
}

// Defined here and not in the header, because destroying the unique_ptr to ConnectionTester needs
// the complete type and the header only declares it.
SettingsScreen::~SettingsScreen() = default;

// Appends the text and the switch as one row and returns the switch, which the list owns. The
// callback gets the state after the click.
QAbstractButton* SettingsScreen::_addSwitchRow(QWidget* list, const QString& name,
                                               const QString& title, const QString& subtitle,
                                               bool value, std::function<void(bool)> changed) {
    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    row->addLayout(titled(title, subtitle, list), 1);
    auto* toggle = new ToggleSwitch(list);
    toggle->setObjectName(name);
    toggle->setAccessibleName(title);
    // Uses the value the caller read; setChecked does not emit clicked, so this would start no
    // write even after the connection below.
    toggle->setChecked(value);
    // A user's change only: showing a stored value again must not store it.
    connect(toggle, &QAbstractButton::clicked, this,
            [changed = std::move(changed)](bool on) { changed(on); });
    row->addWidget(toggle, 0, Qt::AlignVCenter);
    static_cast<QVBoxLayout*>(list->layout())->addLayout(row);
    return toggle;
}

// Builds a row of joined buttons of which one is checked, and returns the group that reports
// clicks by index. An empty title leaves out the text above the row. There must be at least as
// many keys as labels, since keys is indexed by the label's position without a check.
QButtonGroup* SettingsScreen::_addSegments(QWidget* list, const QString& name, const QString& title,
                                           const QString& subtitle, const QStringList& labels,
                                           std::span<const char* const> keys, int selected,
                                           std::function<void(int)> changed) {
    auto* column = static_cast<QVBoxLayout*>(list->layout());
    if (!title.isEmpty()) column->addLayout(titled(title, subtitle, list));
    auto* segments = new QWidget(list);
    segments->setObjectName(name);
    auto* row = new QHBoxLayout(segments);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    // The group is a child of the segment row and dies with it, so callers keep the returned
    // pointer without owning it.
    auto* group = new QButtonGroup(segments);
    // Checking one segment unchecks the one before. _showStoredValues relies on this when it
    // checks a single button.
    group->setExclusive(true);
    const QString blue = AppColors::brandBlue.name();
    for (int i = 0; i < labels.size(); ++i) {
        auto* segment = new QPushButton(labels[i], segments);
        // The key makes each button's object name distinct: the connection row gets
        // connectionMode_home and connectionMode_server.
        segment->setObjectName(name + QLatin1Char('_') +
                               QLatin1String(keys[static_cast<std::size_t>(i)]));
        segment->setCheckable(true);
        // A selected index outside the labels would leave the row with no segment checked.
        segment->setChecked(i == selected);
        segment->setCursor(Qt::PointingHandCursor);
        segment->setMinimumHeight(38);
        // Only the outer ends are rounded, by half the minimum height of 38. With three labels,
        // index 0 gets the left corners, index 2 the right ones and index 1 none; with two labels
        // there is no middle case.
        const QString corners =
            i == 0
                ? QStringLiteral("border-top-left-radius: 19px; border-bottom-left-radius: 19px;")
            : i == labels.size() - 1
                ? QStringLiteral("border-top-right-radius: 19px; border-bottom-right-radius: 19px;")
                : QString();
        // %1 is the blue in three places, as text colour when unchecked and as background and
        // border when checked; %2 takes the corner rules.
        segment->setStyleSheet(
            QStringLiteral(
                "QPushButton { background: #E3ECFB; color: %1; border: 1px solid #C9D8F3;"
                " padding: 6px 10px; font-weight: 600; %2 }"
                "QPushButton:checked { background: %1; color: white; border-color: %1; }")
                .arg(blue, corners));
        // The id is the label's index. idClicked passes it on, and button(id) finds the segment
        // again when stored values are shown.
        group->addButton(segment, i);
        row->addWidget(segment, 1);
    }
    // idClicked follows a user's click and not setChecked, so showing a value does not store it. A
    // click on the segment that is already checked is reported too, and the callback then writes
    // the same value again.
    connect(group, &QButtonGroup::idClicked, this,
            [changed = std::move(changed)](int id) { changed(id); });
    column->addWidget(segments);
    return group;
}

// The button carries no text of its own: the title and the icon are labels laid out inside it.
// That is why the accessible name is set by hand.
void SettingsScreen::_addLinkRow(QWidget* list, const QString& name, const QString& title,
                                 const QString& address) {
    auto* link = new QPushButton(list);
    link->setObjectName(name);
    link->setAccessibleName(title);
    link->setCursor(Qt::PointingHandCursor);
    link->setMinimumHeight(44);
    link->setStyleSheet(QStringLiteral(
        "QPushButton { background: transparent; border: none; border-bottom: 1px solid #E3E8F0;"
        " text-align: left; }"
        "QPushButton:hover { background: #EEF3FB; }"));
    auto* row = new QHBoxLayout(link);
    row->setContentsMargins(2, 6, 4, 6);
    auto* text = new QLabel(title, link);
    auto* icon = new QLabel(link);
    icon->setPixmap(appIcon(AppIcon::openInNew, AppColors::greyBlue, 20).pixmap(20, 20));
    // Lets clicks and hovering over the labels reach the button beneath; otherwise the labels
    // would be the widgets under the mouse.
    for (auto* child : {text, icon}) child->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(text, 1);
    row->addWidget(icon);
    // The address is copied into the handler, because the reference parameter need not outlive
    // this call.
    connect(link, &QPushButton::clicked, this, [this, address] { _open(address); });
    static_cast<QVBoxLayout*>(list->layout())->addWidget(link);
}

// Waits for one write under the screen's lifetime token. OwnerGone is passed on at once, before a
// member is touched; another exception is logged and becomes the flag that triggers the reset
// below. A successful write changes nothing on screen, as the control already shows the value.
QCoro::Task<> SettingsScreen::_store(QCoro::Task<> write) {
    bool failed = false;
    try {
        co_await guarded(_lifetime.token(), std::move(write));
    } catch (const OwnerGone&) {
        throw;
    } catch (const std::exception& e) {
        qCWarning(lcSettings).noquote() << "Storing a setting failed:" << errorText(e);
        failed = true;
    }
    // The switch moved before the store answered; a refused write must not leave it showing a
    // value that the next start would not find.
    if (failed) _showStoredValues();
}

// Puts back all four stored choices, not just the one whose write failed, and refreshes the
// members that mirror them. The autostart switch is left out because its state comes from the
// login entry and not from the settings service.
void SettingsScreen::_showStoredValues() {
    const auto& settings = _app.context().settings();
    _keepScreenOn = settings.keepScreenOn();
    _securityAlerts = settings.cryAlertsEnabled();
    _videoQuality = settings.videoQuality();
    _alertSensitivity = settings.alertSensitivity();
    // setChecked emits toggled, so the two switches and the two groups are kept quiet until the
    // blockers go out of scope at the end.
    const QSignalBlocker a(_keepScreenOnSwitch), b(_securityAlertsSwitch), c(_quality),
        d(_sensitivity);
    _keepScreenOnSwitch->setChecked(_keepScreenOn);
    _securityAlertsSwitch->setChecked(_securityAlerts);
    // The enum's value is the button id given in _addSegments. button() returns null for an id
    // that no segment has, so the values must lie within 0 to 2. The exclusive group unchecks the
    // previous segment.
    _quality->button(static_cast<int>(_videoQuality))->setChecked(true);
    _sensitivity->button(static_cast<int>(_alertSensitivity))->setChecked(true);
}

// Adds a caption and its input below it. _serverForm must exist already, as both widgets are
// created as its children.
QLineEdit* SettingsScreen::_addField(QVBoxLayout* form, const QString& name, const QString& label,
                                     bool secret) {
    auto* caption = new QLabel(label, _serverForm);
    caption->setProperty("role", QStringLiteral("muted"));
    auto* field = new QLineEdit(_serverForm);
    field->setObjectName(name);
    field->setAccessibleName(label);
    // Typed characters are readable while the field is being edited and masked otherwise.
    if (secret) field->setEchoMode(QLineEdit::PasswordEchoOnEdit);
    caption->setBuddy(field);
    form->addWidget(caption);
    form->addWidget(field);
    return field;
}

// Builds the mode row, the server form and the notes, then lets _showMode decide what is visible.
// That call comes last because it uses the explanation label and the form. When the connection is
// set outside, the section shows it without letting it be changed.
void SettingsScreen::_addConnection(QWidget* list) {
    const auto& l10n = _app.l10n();
    auto& settings = _app.context().settings();
    auto* column = static_cast<QVBoxLayout*>(list->layout());
    column->addWidget(
        sectionHeading(l10n.connectionSection(), QStringLiteral("connectionSection"), list));
    // A copy taken while building; the click handler below reads the settings afresh, since a save
    // may have changed them by then.
    const ConnectionSettings stored = settings.connection();
    const bool outside = settings.connectionSetOutside();
    // In the order of ConnectionMode's values, because the index is cast to that type: 0 is home
    // and 1 is server.
    static constexpr const char* kModes[] = {"home", "server"};
    _connectionMode = _addSegments(
        // The segments name the choices; the section heading is the row's title.
        list, QStringLiteral("connectionMode"), QString(), QString(),
        {l10n.connectionHome(), l10n.connectionServer()}, kModes,
        outside ? 1 : static_cast<int>(stored.mode), [this](int index) {
            const auto mode = static_cast<ConnectionMode>(index);
            _showMode(mode);
            // Home applies at once; a server once its address is saved.
            ConnectionSettings c = _app.context().settings().connection();
            // Changes the mode alone and keeps the stored server. After a switch to home and back,
            // the saved address is still there and the server applies again at once. With no saved
            // address, choosing the server only opens the form.
            c.mode = mode;
            if (mode == ConnectionMode::home || !c.server.address.isEmpty()) {
                detach(_storeConnection(c, false), lcSettings(),
                       QStringLiteral("Storing the connection failed"));
            }
        });
    _connectionExplanation = new QLabel(list);
    _connectionExplanation->setObjectName(QStringLiteral("connectionExplanation"));
    _connectionExplanation->setWordWrap(true);
    _connectionExplanation->setProperty("role", QStringLiteral("muted"));
    column->addWidget(_connectionExplanation);

    _serverForm = new QWidget(list);
    _serverForm->setObjectName(QStringLiteral("serverForm"));
    auto* form = new QVBoxLayout(_serverForm);
    form->setContentsMargins(0, 0, 0, 0);
    form->setSpacing(4);
    _serverAddress =
        _addField(form, QStringLiteral("serverAddressField"), l10n.serverAddress(), false);
    _serverAddress->setPlaceholderText(l10n.serverAddressHint());
    _token = _addField(form, QStringLiteral("tokenField"), l10n.accessToken(), true);
    _turnHost = _addField(form, QStringLiteral("turnHostField"), l10n.turnServerOptional(), false);
    _turnUser = _addField(form, QStringLiteral("turnUserField"), l10n.turnUser(), false);
    _turnCredential =
        _addField(form, QStringLiteral("turnCredentialField"), l10n.turnCredential(), true);
    if (outside) {
        // What the configuration names, without its secrets.
        const auto& config = settings.config();
        _serverAddress->setText(config.signalingBase);
        _turnHost->setText(config.turnHost);
        _turnUser->setText(config.turnUser);
    } else {
        _serverAddress->setText(stored.server.address);
        _token->setText(stored.server.token);
        _turnHost->setText(stored.server.turnHost);
        _turnUser->setText(stored.server.turnUser);
        _turnCredential->setText(stored.server.turnCredential);
    }

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    _testButton = new QPushButton(l10n.testConnection(), _serverForm);
    _testButton->setObjectName(QStringLiteral("testConnectionButton"));
    _testButton->setProperty("role", QStringLiteral("outlined"));
    _testButton->setCursor(Qt::PointingHandCursor);
    connect(_testButton, &QPushButton::clicked, this, [this] {
        detach(_testConnection(), lcSettings(), QStringLiteral("The connection test failed"));
    });
    _saveButton = new QPushButton(l10n.saveConnection(), _serverForm);
    _saveButton->setObjectName(QStringLiteral("saveConnectionButton"));
    _saveButton->setProperty("role", QStringLiteral("primary"));
    _saveButton->setCursor(Qt::PointingHandCursor);
    // Stores the server only if signalingBaseFromTyped accepts the address; otherwise the message
    // is shown and nothing is written. What is stored is the trimmed text from the field, not the
    // result of that check.
    connect(_saveButton, &QPushButton::clicked, this, [this] {
        ConnectionSettings c;
        c.mode = ConnectionMode::server;
        c.server = _typedServer();
        if (!signalingBaseFromTyped(c.server.address)) {
            _showResult(_app.l10n().enterServerAddress(), false);
            return;
        }
        detach(_storeConnection(c, true), lcSettings(),
               QStringLiteral("Storing the connection failed"));
    });
    buttons->addWidget(_testButton);
    buttons->addWidget(_saveButton);
    buttons->addStretch(1);
    form->addSpacing(6);
    form->addLayout(buttons);
    _connectionResult = new QLabel(_serverForm);
    _connectionResult->setObjectName(QStringLiteral("connectionResult"));
    _connectionResult->setWordWrap(true);
    // Lets the user select a failure text and copy it.
    _connectionResult->setTextInteractionFlags(Qt::TextSelectableByMouse);
    _connectionResult->hide();
    form->addWidget(_connectionResult);
    column->addWidget(_serverForm);

    if (outside) {
        auto* note = new QLabel(l10n.connectionSetOutside(), list);
        note->setObjectName(QStringLiteral("connectionOutsideNote"));
        note->setWordWrap(true);
        note->setProperty("role", QStringLiteral("muted"));
        column->addWidget(note);
        // The segments are disabled and the fields made read-only, while the test button stays
        // usable for the connection in force.
        for (auto* button : _connectionMode->buttons()) button->setEnabled(false);
        for (auto* field : {_serverAddress, _token, _turnHost, _turnUser, _turnCredential})
            field->setReadOnly(true);
        _saveButton->hide();
    }
    // Known once the secret store was first asked: at the start, or at the first save.
    _secretsNote = new QLabel(l10n.secretsInFile(), list);
    _secretsNote->setObjectName(QStringLiteral("secretsInFileNote"));
    _secretsNote->setWordWrap(true);
    _secretsNote->setProperty("role", QStringLiteral("muted"));
    _secretsNote->setVisible(settings.secretsInFile());
    column->addWidget(_secretsNote);
    _showMode(outside ? ConnectionMode::server : stored.mode);
}

// The values are given by position: address, token, TURN host, TURN user, TURN credential. Spaces
// around the first four are cut off, but the credential is taken exactly as typed, since a space
// may belong to it.
ServerConnection SettingsScreen::_typedServer() const {
    return ServerConnection{_serverAddress->text().trimmed(), _token->text().trimmed(),
                            _turnHost->text().trimmed(), _turnUser->text().trimmed(),
                            _turnCredential->text()};
}

// Changes what is shown and stores nothing; the mode handler does the storing separately.
void SettingsScreen::_showMode(ConnectionMode mode) {
    const auto& l10n = _app.l10n();
    const bool server = mode == ConnectionMode::server;
    _connectionExplanation->setText(server ? l10n.connectionServerSubtitle()
                                           : l10n.connectionHomeSubtitle());
    _serverForm->setVisible(server);
}

// Shows the text in green or red, or hides the line when the text is empty. The style sheet is
// replaced on each call, so a different colour has to be set after it.
void SettingsScreen::_showResult(const QString& text, bool good) {
    _connectionResult->setText(text);
    _connectionResult->setStyleSheet(
        QStringLiteral("QLabel { color: %1; font-weight: 600; }")
            .arg((good ? AppColors::connectedGreen : AppColors::errorRed).name()));
    _connectionResult->setVisible(!text.isEmpty());
}

// Stores the mode and the server together. On failure the message appears in the form, and the
// chosen mode and typed fields stay as the user left them, unlike in _store. sayWhenSaved is true
// for the save button and false for a change of mode.
QCoro::Task<> SettingsScreen::_storeConnection(ConnectionSettings connectionArg,
                                               bool sayWhenSaved) {
    // The value lives in the coroutine's frame, so it outlasts the click handler's local while the
    // write is pending.
    const ConnectionSettings connection = std::move(connectionArg);
    try {
        co_await guarded(_lifetime.token(), _app.context().settings().setConnection(connection));
    } catch (const OwnerGone&) {
        throw;
    } catch (const std::exception& e) {
        qCWarning(lcSettings).noquote() << "Storing the connection failed:" << errorText(e);
        _showResult(e.what(), false);
        co_return;
    }
    _secretsNote->setVisible(_app.context().settings().secretsInFile());
    if (sayWhenSaved) _showResult(_app.l10n().connectionSaved(), true);
}

// Tests the fields as they stand, saved or not, and stores nothing. The tester is created on the
// first test and kept for later ones.
QCoro::Task<> SettingsScreen::_testConnection() {
    const auto& l10n = _app.l10n();
    if (!_tester) _tester = std::make_unique<ConnectionTester>(_app.clock());
    const bool outside = _app.context().settings().connectionSetOutside();
    const ServerConnection typed = _typedServer();
    // With a connection set outside, the token field was left empty on purpose, so the token comes
    // from the configuration.
    const QString token = outside ? _app.context().settings().config().signalingToken : typed.token;
    // Disabled until the outcome arrives, so a second click can't start another test alongside
    // this one.
    _testButton->setEnabled(false);
    _showResult(l10n.testingConnection(), true);
    // Has to follow _showResult, which has just painted the line green; grey marks a test that is
    // still running.
    _connectionResult->setStyleSheet(
        QStringLiteral("QLabel { color: %1; }").arg(AppColors::greyBlue.name()));
    auto testing = _tester->test(typed.address, token);
    const auto outcome = co_await guarded(_lifetime.token(), std::move(testing));
    _testButton->setEnabled(true);
    using Result = ConnectionTester::Outcome::Result;
    if (outcome.result == Result::works) {
        _showResult(l10n.connectionWorks(), true);
        co_return;
    }
    // An unusable address gets the same message as the save button gives; the remaining outcomes
    // are logged and explained from the failure, host and detail.
    if (outcome.result == Result::badAddress) {
        _showResult(l10n.enterServerAddress(), false);
        co_return;
    }
    qCInfo(lcSettings).noquote() << "Connection test:" << outcome.detail;
    _showResult(l10n.signalingFailureMessage(outcome.failure, outcome.host, outcome.detail), false);
}

// Changes the login entry directly, with no coroutine and no settings write. On an exception the
// entry is read again: if enabling failed and no entry exists, the switch goes back to off.
void SettingsScreen::_setAutostart(bool on) {
    try {
        AutostartEntry entry;
        if (on) {
            entry.enable(_app.cameraCommand());
        } else {
            entry.disable();
        }
    } catch (const std::exception& e) {
        qCWarning(lcSettings).noquote() << "Changing the login entry failed:" << errorText(e);
        // What the next login will really do.
        const QSignalBlocker block(_autostartSwitch);
        _autostartSwitch->setChecked(AutostartEntry().enabled());
    }
}

// Hands the address to the desktop. Success means the request was passed on, not that the page has
// loaded.
void SettingsScreen::_open(const QString& address) {
    // An address the build leaves empty is not a valid URL and cannot be opened either.
    if (!QDesktopServices::openUrl(QUrl(address)))
        _app.showSnackBar(_app.l10n().couldNotOpenLink());
}

}  // namespace orvanta
