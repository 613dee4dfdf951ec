#pragma once

#include <QLocale>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>

namespace orvanta {

// The languages the app has texts for, in the order resolution walks them. English is the
// fallback.
const QStringList& appSupportedLocales();

// The language of a locale name, BCP-47 ("sk-AT", "iw-IL") or POSIX ("sk_AT.UTF-8", "sk@euro"):
// the first subtag in lower case, with a deprecated ISO 639 code replaced by its current one
// ("iw" reads as "he", "in" as "id") so that an old code and its replacement compare equal.
// Country, script and encoding are dropped. Empty for an empty name.
QString canonicalLanguageCode(QStringView localeName);

// The supported locale whose language equals the device's (country and script ignored); English
// when the device reports no locale or speaks none of the supported languages.
QString resolveAppLocale(const std::optional<QString>& deviceLocale,
                         const QStringList& supported = appSupportedLocales());
QString resolveAppLocale(const QLocale& deviceLocale,
                         const QStringList& supported = appSupportedLocales());

}  // namespace orvanta
