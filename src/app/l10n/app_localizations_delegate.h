#pragma once

#include <QLocale>
#include <QStringView>

namespace orvanta {

class AppLocalizations;

// Hands the app root the texts for a locale. Only the language counts (after replacing a
// deprecated code), never the country or script.
class AppLocalizationsDelegate {
public:
    bool isSupported(QStringView locale) const;
    bool isSupported(const QLocale& locale) const { return isSupported(locale.name()); }

    // The texts at once; an unsupported locale is a programming error (AppError naming it).
    const AppLocalizations& load(QStringView locale) const;
    const AppLocalizations& load(const QLocale& locale) const { return load(locale.name()); }

    // The texts never change while the app runs.
    bool shouldReload(const AppLocalizationsDelegate& /*old*/) const { return false; }
};

}  // namespace orvanta
