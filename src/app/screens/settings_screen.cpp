#include "screens/settings_screen.h"

#include "app_context.h"
#include "core/async.h"
#include "core/errors.h"
#include "core/logging.h"
#include "l10n/app_localizations.h"
#include "orvanta_app.h"
#include "services/settings/settings_service.h"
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
        const QRectF track = QRectF(rect()).adjusted(2, 4, -2, -4);
        p.setPen(Qt::NoPen);
        p.setBrush(isChecked() ? AppColors::brandBlue : QColor(0xC5, 0xCC, 0xD6));
        p.drawRoundedRect(track, track.height() / 2, track.height() / 2);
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
    f.setPointSizeF(f.pointSizeF() * 0.95);
    label->setFont(f);
    label->setStyleSheet(QStringLiteral("QLabel { color: %1; }").arg(AppColors::brandBlue.name()));
    return label;
}

// A title over a muted explanation.
QVBoxLayout* titled(const QString& title, const QString& subtitle, QWidget* parent) {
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
        _versionText = config.buildNumber.isEmpty()
                           ? config.appVersion
                           : config.appVersion + QLatin1Char('+') + config.buildNumber;
    }

    auto* outer = new QVBoxLayout(this);
    const QMargins pad = SafeBottom::paddingAboveNav(this);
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
    scroll->setWidget(list);
    // The list shows the window's colour, not the scroll area's base.
    scroll->viewport()->setAutoFillBackground(false);
    list->setAutoFillBackground(false);
    outer->addWidget(scroll, 1);

    column->addWidget(
        sectionHeading(l10n.monitoringSection(), QStringLiteral("monitoringSection"), list));
    _keepScreenOnSwitch =
        _addSwitchRow(list, QStringLiteral("keepScreenOnSwitch"), l10n.keepScreenOn(),
                      l10n.keepScreenOnSubtitle(), _keepScreenOn, [this](bool on) {
                          _keepScreenOn = on;
                          detach(_store(_app.context().settings().setKeepScreenOn(on)),
                                 lcSettings(), QStringLiteral("Storing keep-screen-on failed"));
                      });
    _securityAlertsSwitch =
        _addSwitchRow(list, QStringLiteral("securityAlertsSwitch"), l10n.securityAlerts(),
                      l10n.securityAlertsSubtitle(), _securityAlerts, [this](bool on) {
                          _securityAlerts = on;
                          detach(_store(_app.context().settings().setCryAlertsEnabled(on)),
                                 lcSettings(), QStringLiteral("Storing security alerts failed"));
                      });
    _quality = _addSegments(
        list, QStringLiteral("videoQuality"), l10n.videoQuality(), l10n.videoQualitySubtitle(),
        {l10n.videoQualityLow(), l10n.videoQualityMedium(), l10n.videoQualityHigh()},
        kVideoQualityNames, static_cast<int>(_videoQuality), [this](int index) {
            _videoQuality = static_cast<VideoQuality>(index);
            detach(_store(_app.context().settings().setVideoQuality(_videoQuality)), lcSettings(),
                   QStringLiteral("Storing the video quality failed"));
        });
    _sensitivity = _addSegments(
        list, QStringLiteral("alertSensitivity"), l10n.alertSensitivity(),
        l10n.alertSensitivitySubtitle(),
        {l10n.alertSensitivityLow(), l10n.alertSensitivityMedium(), l10n.alertSensitivityHigh()},
        kAlertSensitivityNames, static_cast<int>(_alertSensitivity), [this](int index) {
            _alertSensitivity = static_cast<AlertSensitivity>(index);
            detach(_store(_app.context().settings().setAlertSensitivity(_alertSensitivity)),
                   lcSettings(), QStringLiteral("Storing the alert sensitivity failed"));
        });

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
    column->addStretch(1);
}

QAbstractButton* SettingsScreen::_addSwitchRow(QWidget* list, const QString& name,
                                               const QString& title, const QString& subtitle,
                                               bool value, std::function<void(bool)> changed) {
    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    row->addLayout(titled(title, subtitle, list), 1);
    auto* toggle = new ToggleSwitch(list);
    toggle->setObjectName(name);
    toggle->setAccessibleName(title);
    toggle->setChecked(value);
    // A user's change only: showing a stored value again must not store it.
    connect(toggle, &QAbstractButton::clicked, this,
            [changed = std::move(changed)](bool on) { changed(on); });
    row->addWidget(toggle, 0, Qt::AlignVCenter);
    static_cast<QVBoxLayout*>(list->layout())->addLayout(row);
    return toggle;
}

QButtonGroup* SettingsScreen::_addSegments(QWidget* list, const QString& name, const QString& title,
                                           const QString& subtitle, const QStringList& labels,
                                           const std::array<const char*, 3>& keys, int selected,
                                           std::function<void(int)> changed) {
    auto* column = static_cast<QVBoxLayout*>(list->layout());
    column->addLayout(titled(title, subtitle, list));
    auto* segments = new QWidget(list);
    segments->setObjectName(name);
    auto* row = new QHBoxLayout(segments);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    auto* group = new QButtonGroup(segments);
    group->setExclusive(true);
    const QString blue = AppColors::brandBlue.name();
    for (int i = 0; i < labels.size(); ++i) {
        auto* segment = new QPushButton(labels[i], segments);
        segment->setObjectName(name + QLatin1Char('_') +
                               QLatin1String(keys[static_cast<std::size_t>(i)]));
        segment->setCheckable(true);
        segment->setChecked(i == selected);
        segment->setCursor(Qt::PointingHandCursor);
        segment->setMinimumHeight(38);
        const QString corners =
            i == 0
                ? QStringLiteral("border-top-left-radius: 19px; border-bottom-left-radius: 19px;")
            : i == labels.size() - 1
                ? QStringLiteral("border-top-right-radius: 19px; border-bottom-right-radius: 19px;")
                : QString();
        segment->setStyleSheet(
            QStringLiteral(
                "QPushButton { background: #E3ECFB; color: %1; border: 1px solid #C9D8F3;"
                " padding: 6px 10px; font-weight: 600; %2 }"
                "QPushButton:checked { background: %1; color: white; border-color: %1; }")
                .arg(blue, corners));
        group->addButton(segment, i);
        row->addWidget(segment, 1);
    }
    connect(group, &QButtonGroup::idClicked, this,
            [changed = std::move(changed)](int id) { changed(id); });
    column->addWidget(segments);
    return group;
}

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
    for (auto* child : {text, icon}) child->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(text, 1);
    row->addWidget(icon);
    connect(link, &QPushButton::clicked, this, [this, address] { _open(address); });
    static_cast<QVBoxLayout*>(list->layout())->addWidget(link);
}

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

void SettingsScreen::_showStoredValues() {
    const auto& settings = _app.context().settings();
    _keepScreenOn = settings.keepScreenOn();
    _securityAlerts = settings.cryAlertsEnabled();
    _videoQuality = settings.videoQuality();
    _alertSensitivity = settings.alertSensitivity();
    const QSignalBlocker a(_keepScreenOnSwitch), b(_securityAlertsSwitch), c(_quality),
        d(_sensitivity);
    _keepScreenOnSwitch->setChecked(_keepScreenOn);
    _securityAlertsSwitch->setChecked(_securityAlerts);
    _quality->button(static_cast<int>(_videoQuality))->setChecked(true);
    _sensitivity->button(static_cast<int>(_alertSensitivity))->setChecked(true);
}

void SettingsScreen::_open(const QString& address) {
    // An address the build leaves empty is not a valid URL and cannot be opened either.
    if (!QDesktopServices::openUrl(QUrl(address)))
        _app.showSnackBar(_app.l10n().couldNotOpenLink());
}

}  // namespace orvanta
