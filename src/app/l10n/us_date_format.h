#pragma once

#include <QDateTime>
#include <QString>

namespace orvanta {

// Dates and times inside the app's texts follow U.S. English conventions whatever language the
// texts are in, so a Slovak screen still reads "Jan 5 14:05". Both take the moment in local time.

// Abbreviated month, day, then 24-hour hours and minutes: "Jan 5 14:05".
QString formatMonthDayTime(const QDateTime& moment);

// 24-hour hours and minutes, zero-padded: "09:05".
QString formatHourMinute(const QDateTime& moment);

}  // namespace orvanta
