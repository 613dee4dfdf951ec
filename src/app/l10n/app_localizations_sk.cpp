/*
 * Builds the Slovak saved-room line outside the header, because this is the one text needing date
 * formatting.
 */
#include "l10n/app_localizations_sk.h"

#include "l10n/us_date_format.h"

namespace orvanta {

QString AppLocalizationsSk::savedRoomDetail(const QString& pin, const QDateTime& savedAt) const {
    return QStringLiteral("PIN končí ") + pinEnding(pin) + QStringLiteral(" \u00B7 uložené ") +
           formatMonthDayTime(savedAt);
}

}  // namespace orvanta
