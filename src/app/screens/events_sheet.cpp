/*
 * Shows the event log as a list of rows that follows the log while the sheet is open. Each change
 * signal makes EventsSheet::rebuild discard the rows and build them again from the log's events,
 * in the order given. The Clear button takes the same path: it asks the log to clear and leaves
 * the list to the change signal. showEventsSheet wraps the widget in a bottom sheet and completes
 * when that closes.
 */
#include "screens/events_sheet.h"

#include "app_context.h"
#include "core/async.h"
#include "core/logging.h"
#include "l10n/app_localizations.h"
#include "l10n/us_date_format.h"
#include "orvanta_app.h"
#include "screens/sheet_window.h"
#include "services/security/event_log_service.h"
#include "theme/app_theme.h"
#include "widgets/app_buttons.h"
#include "widgets/icons.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace orvanta {

namespace {

// Filled by position in lookOf's return statements, so the field order matters.
struct KindLook {
    AppIcon icon;
    QColor colour;
    QString title;
};

// Red for the security and alert kinds, grey-blue for disarming, blue for the link's comings
// and goings. An alert's entry looks like the alert did.
KindLook lookOf(const AppLocalizations& l10n, EventKind kind) {
    // Alert kinds return here with the alert's own icon and title, so the switch is left with the
    // remaining kinds.
    if (const auto alert = alertKindOf(kind))
        return {alertIcon(alert), AppColors::errorRed, l10n.alertTitle(*alert)};
    // With no default case, compilers can warn when a new EventKind is not handled; such a value
    // would get the link icon and an empty title.
    switch (kind) {
    case EventKind::connected: return {AppIcon::link, AppColors::brandBlue, l10n.connected()};
    case EventKind::disconnected: return {AppIcon::linkOff, AppColors::brandBlue, l10n.disconnected()};
    case EventKind::armed: return {AppIcon::shieldFilled, AppColors::errorRed, l10n.armedStateArmed()};
    case EventKind::disarmed: return {AppIcon::shieldOutlined, AppColors::greyBlue, l10n.armedStateDisarmed()};
    case EventKind::arming: return {AppIcon::timer, AppColors::errorRed, l10n.armingStarted()};
    case EventKind::motion:
    case EventKind::sound:
    case EventKind::offline:
        break;  // an alert's, above
    }
    return {AppIcon::link, AppColors::brandBlue, QString()};
}

// The entry's label, or its room PIN when it has no label; trimmed.
QString subtitleOf(const SecurityEvent& event) {
    // The PIN replaces a label that is absent, not one that is empty: " Nursery " gives "Nursery",
    // while a blank label gives an empty text and makeRow then leaves out the subtitle.
    const QString text = event.label ? *event.label : event.roomPin.value_or(QString());
    return text.trimmed();
}

QWidget* makeRow(const AppLocalizations& l10n, const SecurityEvent& event, QWidget* parent) {
    const KindLook look = lookOf(l10n, event.kind);
    auto* row = new QWidget(parent);
    row->setObjectName(QStringLiteral("eventRow"));
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(16, 10, 16, 10);
    line->setSpacing(14);
    auto* icon = new QLabel(row);
    icon->setObjectName(QStringLiteral("eventIcon"));
    icon->setPixmap(appIcon(look.icon, look.colour, 24).pixmap(24, 24));
    icon->setFixedSize(24, 24);
    icon->setProperty("colour", look.colour.name());
    line->addWidget(icon, 0, Qt::AlignVCenter);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(1);
    auto* title = new QLabel(look.title, row);
    title->setObjectName(QStringLiteral("eventTitle"));
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    texts->addWidget(title);
    const QString subtitle = subtitleOf(event);
    if (!subtitle.isEmpty()) {
        auto* sub = new QLabel(subtitle, row);
        sub->setObjectName(QStringLiteral("eventSubtitle"));
        sub->setProperty("role", QStringLiteral("muted"));
        texts->addWidget(sub);
    }
    line->addLayout(texts, 1);

    auto* time = new QLabel(formatHourMinute(event.at), row);
    time->setObjectName(QStringLiteral("eventTime"));
    time->setProperty("role", QStringLiteral("muted"));
    line->addWidget(time, 0, Qt::AlignVCenter);
    return row;
}

}  // namespace

EventsSheet::EventsSheet(OrvantaApp& app, QWidget* parent) : QWidget(parent), _app(app) {
    setObjectName(QStringLiteral("EventsSheet"));
    const auto& l10n = app.l10n();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(20, 0, 12, 0);
    auto* title = new QLabel(l10n.eventsTitle(), this);
    title->setObjectName(QStringLiteral("title"));
    makeHeading(title, 1.25);
    header->addWidget(title, 1);
    auto* clear = new QPushButton(l10n.clearEvents(), this);
    clear->setObjectName(QStringLiteral("clearButton"));
    clear->setProperty("role", QStringLiteral("text"));
    clear->setCursor(Qt::PointingHandCursor);
    connect(clear, &QPushButton::clicked, this, [this] {
        // The handler returns without waiting for the log; the rows stay until the log signals its
        // change.
        auto clearing = _app.context().eventLog().clear();
        detach(std::move(clearing), lcEventLog(), QStringLiteral("Clearing the event log failed"));
    });
    header->addWidget(clear);
    column->addLayout(header);

    _list = new QListWidget(this);
    _list->setObjectName(QStringLiteral("eventList"));
    _list->setSelectionMode(QAbstractItemView::NoSelection);
    _list->setFocusPolicy(Qt::NoFocus);
    _list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    _list->setFrameShape(QFrame::NoFrame);
    _list->setStyleSheet(QStringLiteral("QListWidget { background: transparent; border: none; }"
                                        "QListWidget::item { border-bottom: 1px solid #E6E9EF; }"));
    _empty = new QLabel(l10n.noEventsYet(), this);
    _empty->setObjectName(QStringLiteral("emptyText"));
    _empty->setAlignment(Qt::AlignCenter);
    _empty->setProperty("role", QStringLiteral("muted"));
    // Both widgets have the same stretch in the column; rebuild() shows one of them at a time,
    // which then fills the space.
    column->addWidget(_empty, 1);
    column->addWidget(_list, 1);

    // The log can outlive the sheet; with the sheet as receiver the connection ends when it is
    // destroyed.
    connect(&app.context().eventLog(), &Observable::changed, this, &EventsSheet::rebuild);
    rebuild();
}

void EventsSheet::rebuild() {
    const auto& l10n = _app.l10n();
    const auto events = _app.context().eventLog().events();
    // Drops the items and with them the row widgets set on them.
    _list->clear();
    for (const auto& event : events) {
        auto* item = new QListWidgetItem(_list);
        QWidget* row = makeRow(l10n, event, _list);
        // Applies fonts and style sheets now; a row not yet shown could otherwise be measured
        // without them.
        row->ensurePolished();
        // The row and the divider under it.
        item->setSizeHint(row->sizeHint() + QSize(0, 1));
        // The list takes ownership of the row. A row widget does not size its item, hence the hint
        // above: a row 50 high gets 51.
        _list->setItemWidget(item, row);
    }
    _empty->setVisible(events.isEmpty());
    _list->setVisible(!events.isEmpty());
}

// The app must outlive the sheet, since EventsSheet keeps a reference to it.
QCoro::Task<> showEventsSheet(OrvantaApp& app, QWidget* context) {
    SheetWindow::Options options;
    // In a window 800 high the sheet opens at 576 and can be resized between 320 and 736.
    options.heightFraction = 0.72;
    options.resizable = true;
    options.minHeightFraction = 0.40;
    options.maxHeightFraction = 0.92;
    auto* sheet = new SheetWindow(context, QStringLiteral("eventsSheet"), SheetWindow::Form::bottomSheet, QString(),
                                  options);
    auto* body = sheet->body();
    // The header and the rows bring their own side margins, so the sheet keeps just its bottom
    // one.
    body->setContentsMargins(0, 0, 0, body->contentsMargins().bottom());
    body->addWidget(new EventsSheet(app, sheet), 1);
    auto running = runSheet(sheet);
    co_await std::move(running);
}

}  // namespace orvanta
