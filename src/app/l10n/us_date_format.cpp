/*
 * Converts a moment to local time and formats it with one shared U.S. English locale, so month
 * names do not follow the system language.
 */
#include "l10n/us_date_format.h"

#include <QLocale>

namespace orvanta {

namespace {

const QLocale& usEnglish() {
    static const QLocale locale(QLocale::English, QLocale::UnitedStates);
    return locale;
}

}  // namespace

QString formatMonthDayTime(const QDateTime& moment) {
    return usEnglish().toString(moment.toLocalTime(), QStringLiteral("MMM d HH:mm"));
}

QString formatHourMinute(const QDateTime& moment) {
    return usEnglish().toString(moment.toLocalTime(), QStringLiteral("HH:mm"));
}

}  // namespace orvanta
