/*
 * Answers whether a language is supported by its canonical code, and leaves loading, including the
 * error for other languages, to lookupAppLocalizations().
 */
#include "l10n/app_localizations_delegate.h"

#include "l10n/app_localizations.h"
#include "l10n/locale_resolution.h"

namespace orvanta {

bool AppLocalizationsDelegate::isSupported(QStringView locale) const {
    return appSupportedLocales().contains(canonicalLanguageCode(locale));
}

const AppLocalizations& AppLocalizationsDelegate::load(QStringView locale) const {
    return lookupAppLocalizations(locale);
}

}  // namespace orvanta
