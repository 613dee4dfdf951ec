/*
 * Builds the network configuration in layers: load() starts from the compiled defaults, then
 * applies the config file and last the environment. Both overlays pass through setField, which
 * writes the matching member and notes the key in outsideKeys, the list that serverSetOutside and
 * turnSetOutside answer from. Endpoint and token are stored apart: setSignalingUrl splits one URL
 * into the two, and signalingUrlFor joins them again.
 */
#include "config/build_config.h"

#include "build_config_defaults.h"
#include "core/logging.h"

#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QUrl>
#include <QUrlQuery>

namespace orvanta {

namespace {
QStringList splitHosts(const QString& s) {
    QStringList out;
    // A run of separators counts as one, so "a.example, b.example;c.example" gives three hosts,
    // and an empty value gives an empty list.
    for (const auto& part :
         s.split(QRegularExpression(QStringLiteral("[,;\\s]+")), Qt::SkipEmptyParts))
        out << part.trimmed();
    return out;
}

// Returns false for an unknown key, which is how setField knows not to record it. Values are
// stored as given, without validation.
bool assignField(BuildConfig& c, const QString& key, const QString& value) {
    if (key == QLatin1String("ORVANTA_SIGNALING_BASE"))
        c.signalingBase = value;
    else if (key == QLatin1String("ORVANTA_SIGNAL_TOKEN"))
        c.signalingToken = value;
    else if (key == QLatin1String("ORVANTA_TURN_HOST"))
        c.turnHost = value;
    else if (key == QLatin1String("ORVANTA_TURN_USER"))
        c.turnUser = value;
    else if (key == QLatin1String("ORVANTA_TURN_CREDENTIAL"))
        c.turnCredential = value;
    else if (key == QLatin1String("ORVANTA_STUN_HOSTS"))
        c.stunHosts = splitHosts(value);
    else if (key == QLatin1String("ORVANTA_PRIVACY_URL"))
        c.privacyUrl = value;
    else if (key == QLatin1String("ORVANTA_TERMS_URL"))
        c.termsUrl = value;
    else if (key == QLatin1String("ORVANTA_SUPPORT_URL"))
        c.supportUrl = value;
    else
        return false;
    return true;
}

// A key given by both the file and the environment is listed once. An empty value still counts as
// set.
void setField(BuildConfig& c, const QString& key, const QString& value) {
    if (assignField(c, key, value) && !c.outsideKeys.contains(key)) c.outsideKeys << key;
}

// The names applyEnvironment looks up. They must match those in assignField: a key added only
// there would work in the config file but be ignored in the environment.
const char* const kKeys[] = {
    "ORVANTA_SIGNALING_BASE", "ORVANTA_SIGNAL_TOKEN",    "ORVANTA_TURN_HOST",
    "ORVANTA_TURN_USER",      "ORVANTA_TURN_CREDENTIAL", "ORVANTA_STUN_HOSTS",
    "ORVANTA_PRIVACY_URL",    "ORVANTA_TERMS_URL",       "ORVANTA_SUPPORT_URL"};
}  // namespace

QString BuildConfig::signalingUrl() const {
    return signalingUrlFor(signalingBase, signalingToken);
}

QString signalingUrlFor(const QString& base, const QString& token) {
    QUrl url(base);
    QUrlQuery query(url);
    query.removeAllQueryItems(QStringLiteral("token"));
    query.addQueryItem(QStringLiteral("token"), token);
    url.setQuery(query);
    return url.toString(QUrl::FullyEncoded);
}

// Every check comes before the first write, so a rejected text leaves the configuration unchanged.
// The error texts do not quote the input, which may contain the token.
QString BuildConfig::setSignalingUrl(const QString& text) {
    QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https")) ||
        url.host().isEmpty()) {
        return QStringLiteral("the signaling URL is not an http or https URL");
    }
    QUrlQuery query(url);
    const QString token = query.queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded);
    if (token.isEmpty()) return QStringLiteral("the signaling URL has no token parameter");
    SecretRegistry::add(token);
    query.removeAllQueryItems(QStringLiteral("token"));
    url.setQuery(query);
    signalingBase = url.toString(QUrl::FullyEncoded);
    signalingToken = token;
    // Marking both keys makes this URL count as set from outside, just as if the file or the
    // environment had supplied it.
    for (const char* key : {"ORVANTA_SIGNALING_BASE", "ORVANTA_SIGNAL_TOKEN"}) {
        if (!outsideKeys.contains(QLatin1String(key))) outsideKeys << QLatin1String(key);
    }
    return {};
}

bool BuildConfig::serverSetOutside() const {
    return setOutside(QStringLiteral("ORVANTA_SIGNALING_BASE")) ||
           setOutside(QStringLiteral("ORVANTA_SIGNAL_TOKEN"));
}

// One of the three keys is enough, even if the other two still hold their defaults.
bool BuildConfig::turnSetOutside() const {
    return setOutside(QStringLiteral("ORVANTA_TURN_HOST")) ||
           setOutside(QStringLiteral("ORVANTA_TURN_USER")) ||
           setOutside(QStringLiteral("ORVANTA_TURN_CREDENTIAL"));
}

BuildConfig BuildConfig::defaults() {
    // Members are assigned directly rather than through setField, so outsideKeys stays empty. The
    // token and the TURN credential stay empty too until an overlay supplies them.
    BuildConfig c;
    c.signalingBase = QStringLiteral(ORVANTA_SIGNALING_BASE);
    c.turnHost = QStringLiteral(ORVANTA_TURN_HOST);
    c.turnUser = QStringLiteral(ORVANTA_TURN_USER);
    c.stunHosts = splitHosts(QStringLiteral(ORVANTA_STUN_HOSTS));
    c.privacyUrl = QStringLiteral(ORVANTA_PRIVACY_URL);
    c.termsUrl = QStringLiteral(ORVANTA_TERMS_URL);
    c.supportUrl = QStringLiteral(ORVANTA_SUPPORT_URL);
    c.appVersion = QStringLiteral(ORVANTA_APP_VERSION);
    c.buildNumber = QStringLiteral(ORVANTA_BUILD_NUMBER);
    return c;
}

void BuildConfig::applyConfigText(const QString& text) {
    for (const auto& raw : text.split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) continue;
        const int eq = line.indexOf(QLatin1Char('='));
        if (eq <= 0) continue;
        setField(*this, line.left(eq).trimmed(), line.mid(eq + 1).trimmed());
    }
}

void BuildConfig::applyEnvironment() {
    for (const char* key : kKeys) {
        // A variable that is set but empty still overrides the file, so an empty
        // ORVANTA_STUN_HOSTS clears the host list.
        if (qEnvironmentVariableIsSet(key)) setField(*this, QLatin1String(key), qEnvironmentVariable(key));
    }
}

QString BuildConfig::configFilePath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/orvanta/orvanta.conf");
}

BuildConfig BuildConfig::load() {
    BuildConfig c = defaults();
    QFile file(configFilePath());
    // A file that cannot be opened, for instance because it does not exist, is skipped and the
    // defaults stand.
    if (file.open(QIODevice::ReadOnly)) c.applyConfigText(QString::fromUtf8(file.readAll()));
    c.applyEnvironment();
    // Registration follows both overlays because either may replace the secrets; the overlays do
    // not register them themselves.
    SecretRegistry::add(c.signalingToken);
    SecretRegistry::add(c.turnCredential);
    return c;
}

}  // namespace orvanta
