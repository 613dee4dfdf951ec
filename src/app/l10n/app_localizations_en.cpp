/*
 * Builds the English saved-room line outside the header, because this is the one text needing date
 * formatting.
 */
#include "l10n/app_localizations_en.h"

#include "l10n/us_date_format.h"

namespace orvanta {

QString AppLocalizationsEn::savedRoomDetail(const QString& pin, const QDateTime& savedAt) const {
    return QStringLiteral("PIN ending ") + pinEnding(pin) + QStringLiteral(" \u00B7 saved ") +
           formatMonthDayTime(savedAt);
}

}  // namespace orvanta
