/*
 * Checks how a device's locale becomes one of the app's languages, and how the delegate then hands
 * out the texts for it. A tag is cut down to its language, lower-cased and moved from a retired
 * code to the current one before it is compared with the supported list. Resolving falls back to
 * English when nothing matches, but the delegate and the lookup do not: they report the language
 * as unsupported or throw. A locale therefore has to be resolved first and loaded afterwards.
 */
#include "l10n/locale_resolution.h"
#include "core/errors.h"
#include "l10n/app_localizations.h"
#include "l10n/app_localizations_delegate.h"
#include "qstring_print.h"

#include <gtest/gtest.h>

#include <optional>

namespace orvanta {
namespace {

// An absent device locale means that none was reported, which is a different input from an empty
// tag. Both end in English.
struct ResolutionCase {
    std::optional<QString> device;
    const char* expected;
};

// The language ends at the first hyphen, underscore, dot or at sign, so "sk_SK.UTF-8" and
// "sk@euro" both read as "sk". Czech gets English and not Slovak, since closeness between
// languages plays no part.
TEST(LocaleResolution, OnlyTheLanguageDecidesAndEverythingElseFallsBackToEnglish) {
    const ResolutionCase cases[] = {
        {QStringLiteral("sk_AT"), "sk"},
        {QStringLiteral("sk-AT"), "sk"},
        {QStringLiteral("sk"), "sk"},
        {QStringLiteral("SK-sk"), "sk"},
        {QStringLiteral("sk_SK.UTF-8"), "sk"},
        {QStringLiteral("sk@euro"), "sk"},
        {QStringLiteral("sk-Latn-SK"), "sk"},
        {QStringLiteral("en_GB"), "en"},
        {QStringLiteral("de_DE"), "en"},
        {QStringLiteral("de-AT"), "en"},
        {QStringLiteral("cs_CZ"), "en"},
        {QStringLiteral("iw-IL"), "en"},
        {QStringLiteral(""), "en"},
        {QStringLiteral("C"), "en"},
        {std::nullopt, "en"},
    };
    for (const auto& c : cases) {
        // The absent locale needs its own label, because reading an empty optional would be
        // undefined.
        EXPECT_EQ(resolveAppLocale(c.device), QLatin1String(c.expected))
            << (c.device ? c.device->toStdString() : std::string("<no locale>"));
    }
}

// The overload for QLocale must agree with the one for tags: Slovak in Austria is still Slovak,
// and the C locale falls back to English.
TEST(LocaleResolution, QtLocalesResolveByTheirLanguage) {
    EXPECT_EQ(resolveAppLocale(QLocale(QLocale::Slovak, QLocale::Austria)), "sk");
    EXPECT_EQ(resolveAppLocale(QLocale(QLocale::Slovak, QLocale::Slovakia)), "sk");
    EXPECT_EQ(resolveAppLocale(QLocale(QLocale::German, QLocale::Germany)), "en");
    EXPECT_EQ(resolveAppLocale(QLocale(QLocale::Czech, QLocale::CzechRepublic)), "en");
    EXPECT_EQ(resolveAppLocale(QLocale::c()), "en");
}

// The region is dropped before the code is looked up, so "iw-IL" becomes "iw" and then "he". An
// unknown or empty code comes back without an error.
TEST(LocaleResolution, DeprecatedLanguageCodesReadAsTheirReplacements) {
    const std::pair<const char*, const char*> cases[] = {
        // The retired two-letter ISO 639-1 codes.
        {"iw-IL", "he"},
        {"in_ID", "id"},
        {"ji", "yi"},
        {"jw", "jv"},
        {"mo-MD", "ro"},
        // Three-letter codes replaced by a two-letter one and by another three-letter one.
        {"prp", "gu"},
        {"adp", "dz"},
        {"drw", "prs"},
        {"kzj", "dtp"},
        {"zkb", "kjh"},
        // Current codes, and codes deprecated without a single replacement, stay as they are.
        {"he", "he"},
        {"sk", "sk"},
        {"EN", "en"},
        {"gji", "gji"},
        {"sh", "sh"},
        {"", ""},
    };
    for (const auto& [tag, language] : cases)
        EXPECT_EQ(canonicalLanguageCode(QString::fromLatin1(tag)), QLatin1String(language)) << tag;
}

TEST(LocaleResolution, BothSidesAreNormalisedBeforeComparing) {
    // A supported list that names a language by its current code matches a device on the old
    // one, and the other way round; the supported entry itself is what comes back.
    const QStringList hebrewCurrent{QStringLiteral("en"), QStringLiteral("he")};
    // The same list with the old code, to test the comparison in the other direction.
    const QStringList hebrewOld{QStringLiteral("en"), QStringLiteral("iw")};
    EXPECT_EQ(resolveAppLocale(QStringLiteral("iw_IL"), hebrewCurrent), "he");
    // Both sides compare as "he", but the answer is "iw", the spelling in the list, so a caller
    // can use it to find its own entry.
    EXPECT_EQ(resolveAppLocale(QStringLiteral("he-IL"), hebrewOld), "iw");
    // The first match in the list's order wins.
    const QStringList twice{QStringLiteral("sk-SK"), QStringLiteral("sk")};
    // Both entries reduce to "sk", so the earlier one is returned with its region, even though the
    // later one equals the device tag exactly.
    EXPECT_EQ(resolveAppLocale(QStringLiteral("sk"), twice), "sk-SK");
}

// Answers for the tag as given, without the fallback: "de" is false here, although resolving it
// would give "en".
TEST(AppLocalizationsDelegate, SupportsEnglishAndSlovakInAnyRegionOnly) {
    const AppLocalizationsDelegate delegate;
    const std::pair<const char*, bool> cases[] = {
        {"en", true},  {"en-US", true}, {"sk_AT", true}, {"SK", true}, {"de", false},
        {"cs", false}, {"iw", false},   {"", false},     {"C", false},
    };
    for (const auto& [tag, supported] : cases)
        EXPECT_EQ(delegate.isSupported(QString::fromLatin1(tag)), supported) << tag;
    EXPECT_TRUE(delegate.isSupported(QLocale(QLocale::Slovak, QLocale::Austria)));
    EXPECT_FALSE(delegate.isSupported(QLocale(QLocale::German, QLocale::Germany)));
    // Replacing the delegate with another one does not call for loading the texts again.
    EXPECT_FALSE(delegate.shouldReload(AppLocalizationsDelegate{}));
}

// Tags with either separator and QLocale values lead to the same texts. What comes back is a
// reference to a shared object, so the caller does not own it.
TEST(AppLocalizationsDelegate, LoadsTheTextsOfTheLanguage) {
    const AppLocalizationsDelegate delegate;
    EXPECT_EQ(delegate.load(QStringLiteral("sk-AT")).localeName(), "sk");
    EXPECT_EQ(delegate.load(QStringLiteral("en_GB")).localeName(), "en");
    EXPECT_EQ(delegate.load(QLocale(QLocale::Slovak)).localeName(), "sk");
    // One instance per language for the whole process.
    EXPECT_EQ(&delegate.load(QStringLiteral("sk")), &lookupAppLocalizations(u"sk_SK"));
}

TEST(AppLocalizationsDelegate, AnUnsupportedLocaleIsAnErrorNamingIt) {
    for (const char* tag : {"de_DE", "cs", "iw-IL", ""}) {
        // A try block is used instead of EXPECT_THROW because the message is examined too.
        try {
            lookupAppLocalizations(QString::fromLatin1(tag));
            // Reached when nothing was thrown. ADD_FAILURE records the failure without leaving the
            // test, so the remaining tags are still tried.
            ADD_FAILURE() << "no error for " << tag;
        } catch (const AppError& e) {
            // The tag must appear in quotes exactly as it was passed in, "iw-IL" and not "he". The
            // quotes keep even the empty tag visible in the message.
            EXPECT_TRUE(e.message().contains(QStringLiteral("\"%1\"").arg(QLatin1String(tag))))
                << e.what();
        }
    }
    // Loading through the delegate fails in the same way as the direct lookup and does not quietly
    // return English.
    EXPECT_THROW(AppLocalizationsDelegate().load(QStringLiteral("de")), AppError);
}

}  // namespace
}  // namespace orvanta
