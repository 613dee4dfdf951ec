#pragma once

#include <QWidget>

#include <qcoro/qcorotask.h>

class QLabel;
class QListWidget;

namespace orvanta {

class EventLogService;
class OrvantaApp;

// The event history, newest first, following the log live: each row the kind's icon in its
// colour, the kind's title in bold, the entry's label (or its room PIN) and the time as "HH:mm".
// "Clear" empties the log at once; an empty log shows "No events yet".
class EventsSheet final : public QWidget {
    Q_OBJECT
public:
    EventsSheet(OrvantaApp& app, QWidget* parent = nullptr);

    QListWidget& list() const { return *_list; }

private:
    void rebuild();

    OrvantaApp& _app;
    QListWidget* _list = nullptr;
    QLabel* _empty = nullptr;
};

// Opens the sheet over `context` as a modal bottom sheet (72 % of the window's height, resizable
// between 40 % and 92 %); completes when it closes. Object name of the sheet's window:
// "eventsSheet".
QCoro::Task<> showEventsSheet(OrvantaApp& app, QWidget* context);

}  // namespace orvanta
