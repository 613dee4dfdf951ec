/*
 * Reduces a locale name to its bare language code and picks the supported locale that speaks that
 * language. A name is cut at its first separator, lower-cased and passed through the alias table,
 * which swaps a deprecated code for its current one. Resolution sends both the device's name and
 * each supported entry it visits through these same steps, so either side may use an old code. The
 * table and the locale list are constant data, so calls need no set-up or order.
 */
#include "l10n/locale_resolution.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace orvanta {

namespace {

struct LanguageAlias {
    std::string_view deprecated;
    std::string_view preferred;
};

// Every language subtag that the IANA Language Subtag Registry marks deprecated with a
// Preferred-Value (registry of 2025-08-25), sorted by the deprecated code for binary search.
// Deprecated subtags without a Preferred-Value (split or retired languages) have no single
// replacement and keep their own code.
constexpr auto kLanguageAliases = std::to_array<LanguageAlias>(
    {{"aam", "aas"}, {"adp", "dz"},  {"ajp", "apc"}, {"ajt", "aeb"}, {"asd", "snz"},
     {"aue", "ktz"}, {"ayx", "nun"}, {"bgm", "bcg"}, {"bic", "bir"}, {"bjd", "drl"},
     {"blg", "iba"}, {"ccq", "rki"}, {"cjr", "mom"}, {"cka", "cmr"}, {"cmk", "xch"},
     {"coy", "pij"}, {"cqu", "quh"}, {"dek", "sqm"}, {"dit", "dif"}, {"drh", "khk"},
     {"drr", "kzk"}, {"drw", "prs"}, {"gav", "dev"}, {"gfx", "vaj"}, {"ggn", "gvr"},
     {"gli", "kzk"}, {"gti", "nyc"}, {"guv", "duz"}, {"hrr", "jal"}, {"ibi", "opa"},
     {"ilw", "gal"}, {"in", "id"},   {"iw", "he"},   {"jeg", "oyb"}, {"ji", "yi"},
     {"jw", "jv"},   {"kgc", "tdf"}, {"kgh", "kml"}, {"kgm", "plu"}, {"koj", "kwv"},
     {"krm", "bmf"}, {"ktr", "dtp"}, {"kvs", "gdj"}, {"kwq", "yam"}, {"kxe", "tvd"},
     {"kxl", "kru"}, {"kzj", "dtp"}, {"kzt", "dtp"}, {"lak", "ksp"}, {"lii", "raq"},
     {"llo", "ngt"}, {"lmm", "rmx"}, {"meg", "cir"}, {"mo", "ro"},   {"mst", "mry"},
     {"mwj", "vaj"}, {"myd", "aog"}, {"myt", "mry"}, {"nad", "xny"}, {"ncp", "kdz"},
     {"nns", "nbr"}, {"nnx", "ngv"}, {"nom", "cbr"}, {"nte", "eko"}, {"nts", "pij"},
     {"nxu", "bpp"}, {"oun", "vaj"}, {"pat", "kxr"}, {"pcr", "adx"}, {"pmc", "huw"},
     {"pmk", "crr"}, {"pmu", "phr"}, {"ppa", "bfy"}, {"ppr", "lcq"}, {"prp", "gu"},
     {"pry", "prt"}, {"puz", "pub"}, {"sca", "hle"}, {"skk", "oyb"}, {"smd", "kmb"},
     {"snb", "iba"}, {"szd", "umi"}, {"tdu", "dtp"}, {"thc", "tpo"}, {"thw", "ola"},
     {"thx", "oyb"}, {"tie", "ras"}, {"tkk", "twm"}, {"tlw", "weo"}, {"tmk", "tdg"},
     {"tmp", "tyj"}, {"tne", "kak"}, {"tnf", "prs"}, {"tpw", "tpn"}, {"tsf", "taj"},
     {"uok", "ema"}, {"xba", "cax"}, {"xia", "acn"}, {"xkh", "waw"}, {"xrq", "dmw"},
     {"xss", "zko"}, {"ybd", "rki"}, {"yma", "lrr"}, {"ymt", "mtm"}, {"yos", "zom"},
     {"yuu", "yug"}, {"zir", "scv"}, {"zkb", "kjh"}});

// The binary search relies on this order, so a row added out of place stops the build. Plain
// character order counts: "ilw" comes before "in", and "in" before "iw".
static_assert(std::ranges::is_sorted(kLanguageAliases, {}, &LanguageAlias::deprecated),
              "the alias table is searched by halves");

// Expects a lower-case code, as the table holds no capitals. The replacement is not looked up
// again, so a row must name the final code directly.
QString currentLanguageCode(const QString& code) {
    // The search key is a view into this string, which therefore has to stay alive during the
    // search.
    const std::string ascii = code.toStdString();
    const auto it = std::ranges::lower_bound(kLanguageAliases, std::string_view(ascii), {},
                                             &LanguageAlias::deprecated);
    // The search yields the first row not below the code, which may be a different one: "sk" lands
    // on "skk", and without the equality test Slovak would turn into "oyb".
    if (it == kLanguageAliases.end() || it->deprecated != ascii) return code;
    return QString::fromLatin1(it->preferred.data(), qsizetype(it->preferred.size()));
}

}  // namespace

const QStringList& appSupportedLocales() {
    static const QStringList locales{QStringLiteral("en"), QStringLiteral("sk")};
    return locales;
}

// "sk_AT.UTF-8" stops at index 2 and gives "sk"; a name without a separator is taken whole.
// Lower-casing comes before the alias lookup, so "IW-IL" still becomes "he".
QString canonicalLanguageCode(QStringView localeName) {
    qsizetype end = 0;
    while (end < localeName.size() && !QStringView(u"-_.@").contains(localeName[end])) ++end;
    return currentLanguageCode(localeName.first(end).toString().toLower());
}

QString resolveAppLocale(const std::optional<QString>& deviceLocale, const QStringList& supported) {
    const QString english = QStringLiteral("en");
    if (!deviceLocale) return english;
    const QString language = canonicalLanguageCode(*deviceLocale);
    for (const QString& locale : supported) {
        // The entry is returned as the list spells it, not in canonical form, and the first match
        // wins when two entries share a language.
        if (canonicalLanguageCode(locale) == language) return locale;
    }
    // Returned even when the given list has no English entry.
    return english;
}

QString resolveAppLocale(const QLocale& deviceLocale, const QStringList& supported) {
    return resolveAppLocale(std::optional<QString>(deviceLocale.name()), supported);
}

}  // namespace orvanta
