/*
 * Reads and writes the window's settings and derives from them where signaling goes and which ICE
 * servers are used. Plain values are read from the preference store at each call, while the token
 * and the TURN credential are read once by init() and then served from memory. Each setter runs
 * init() first, so the store is open when it writes; the getters also work before that and then
 * give defaults. Values set in the build configuration from outside win over the window's own.
 */
#include "services/settings/settings_service.h"

#include "core/errors.h"
#include "core/logging.h"
#include "platform/preference_store.h"
#include "platform/secret_store.h"

namespace orvanta {

SettingsService::SettingsService(PreferenceStoreOpener opener, BuildConfig config, QObject* parent)
    : Observable(parent), _opener(std::move(opener)), _config(std::move(config)) {}

// `secrets` may be null: the endpoint and the ICE servers then come from the build configuration
// alone, and setConnection() keeps the secrets in memory only.
SettingsService::SettingsService(PreferenceStoreOpener opener, BuildConfig config,
                                 SecretStore* secrets, QObject* parent)
    : Observable(parent),
      _opener(std::move(opener)),
      _config(std::move(config)),
      _secrets(secrets) {}

void SettingsService::ensureStore() {
    if (!_prefs) _prefs = &_opener();
}

QCoro::Task<> SettingsService::init() {
    ensureStore();
    if (!_secrets || _secretsLoaded) co_return;
    // Set before the first wait, so a second call meanwhile does not read the keyring again. It
    // also stays set after a failed read, which later calls do not repeat.
    _secretsLoaded = true;
    // A window that never had a server leaves the keyring alone: a locked one would ask to be
    // unlocked before the window even shows.
    if (!_prefs->contains(kServerAddressKey) && !_prefs->contains(kTurnHostKey)) co_return;
    // A keyring that cannot be read is no reason not to start: the window then works at home,
    // and the settings show what is missing.
    try {
        // If this read throws, the next one is skipped; if only the next one throws, the token is
        // kept.
        _token = (co_await _secrets->read(kTokenSecret)).value_or(QString());
        _turnCredential = (co_await _secrets->read(kTurnCredentialSecret)).value_or(QString());
    } catch (const std::exception& e) {
        qCWarning(lcSettings).noquote()
            << "Reading the connection's secrets failed:" << errorText(e);
    }
    SecretRegistry::add(_token);
    SecretRegistry::add(_turnCredential);
}

// Can be called at any time: the secrets come from memory because reading their store would have
// to wait. Before init() the mode is home and the texts are empty.
ConnectionSettings SettingsService::connection() const {
    ConnectionSettings c;
    if (_prefs) {
        c.mode = connectionModeFromName(_prefs->getString(kConnectionModeKey).value_or(QString()));
        c.server.address = _prefs->getString(kServerAddressKey).value_or(QString());
        c.server.turnHost = _prefs->getString(kTurnHostKey).value_or(QString());
        c.server.turnUser = _prefs->getString(kTurnUserKey).value_or(QString());
    }
    c.server.token = _token;
    c.server.turnCredential = _turnCredential;
    return c;
}

bool SettingsService::connectionSetOutside() const {
    return _config.serverSetOutside();
}

bool SettingsService::secretsInFile() const {
    return _secrets && _secrets->keptInFile();
}

SignalingEndpoint SettingsService::endpoint() const {
    const SignalingEndpoint configured{SignalingEndpoint::Kind::server, _config.signalingUrl()};
    if (!_secrets || connectionSetOutside()) return configured;
    const ConnectionSettings chosen = connection();
    if (chosen.mode != ConnectionMode::server) return {SignalingEndpoint::Kind::home, QString()};
    const auto base = signalingBaseFromTyped(chosen.server.address);
    // A server without a usable address cannot be reached; home still works.
    if (!base) return {SignalingEndpoint::Kind::home, QString()};
    return {SignalingEndpoint::Kind::server, signalingUrlFor(*base, chosen.server.token)};
}

// At home this falls back to the configuration's address, so a caller that must tell home from
// server has to ask endpoint().
QString SettingsService::signalingUrl() const {
    const SignalingEndpoint chosen = endpoint();
    return chosen.isHome() ? _config.signalingUrl() : chosen.url;
}

// Stores the connection in a fixed order: secrets, memory, preferences, signal. A secret that
// cannot be written throws to the caller before the rest is touched, so the connection in use
// stays as it was.
QCoro::Task<> SettingsService::setConnection(ConnectionSettings connectionArg) {
    const ConnectionSettings c = std::move(connectionArg);
    // Opens the preference store used below and marks the secrets as loaded, so a later init()
    // does not read over the new values.
    co_await init();
    if (_secrets) {
        co_await _secrets->write(kTokenSecret, c.server.token);
        co_await _secrets->write(kTurnCredentialSecret, c.server.turnCredential);
    }
    SecretRegistry::add(c.server.token);
    SecretRegistry::add(c.server.turnCredential);
    _token = c.server.token;
    _turnCredential = c.server.turnCredential;
    _prefs->setString(kConnectionModeKey, connectionModeName(c.mode));
    // The pairs hold references into `c`, which lives until the coroutine ends.
    const std::pair<const QString&, const QString&> plain[] = {
        {kServerAddressKey, c.server.address},
        {kTurnHostKey, c.server.turnHost},
        {kTurnUserKey, c.server.turnUser}};
    for (const auto& [key, value] : plain) {
        // Blank text removes the key instead of storing it empty, because init() takes the mere
        // presence of the address or TURN host as a reason to open the keyring. " relay.lan " is
        // stored as "relay.lan".
        if (value.trimmed().isEmpty()) {
            _prefs->remove(key);
        } else {
            _prefs->setString(key, value.trimmed());
        }
    }
    Q_EMIT connectionChanged();
}

VideoQuality SettingsService::videoQuality() const {
    if (!_prefs) return VideoQuality::high;
    // A value never set goes on as an empty name, so the default is then chosen by
    // videoQualityFromName().
    return videoQualityFromName(_prefs->getString(kVideoQualityKey).value_or(QString()));
}

bool SettingsService::cryAlertsEnabled() const {
    // On unless a stored false says otherwise; the same holds for keepScreenOn().
    return _prefs ? _prefs->getBool(kCryAlertsKey).value_or(true) : true;
}

bool SettingsService::keepScreenOn() const {
    return _prefs ? _prefs->getBool(kKeepScreenOnKey).value_or(true) : true;
}

AlertSensitivity SettingsService::alertSensitivity() const {
    if (!_prefs) return AlertSensitivity::medium;
    return alertSensitivityFromName(_prefs->getString(kAlertSensitivityKey).value_or(QString()));
}

QCoro::Task<> SettingsService::setVideoQuality(VideoQuality quality) {
    co_await init();
    _prefs->setString(kVideoQualityKey, videoQualityName(quality));
    // The setters for cry alerts, screen and sensitivity do not notify, so their readers have to
    // ask again.
    notifyListeners();
}

QCoro::Task<> SettingsService::setCryAlertsEnabled(bool enabled) {
    co_await init();
    _prefs->setBool(kCryAlertsKey, enabled);
}

QCoro::Task<> SettingsService::setKeepScreenOn(bool on) {
    co_await init();
    _prefs->setBool(kKeepScreenOnKey, on);
}

QCoro::Task<> SettingsService::setAlertSensitivity(AlertSensitivity sensitivity) {
    co_await init();
    _prefs->setString(kAlertSensitivityKey, alertSensitivityName(sensitivity));
}

// Lists the TURN server first, then the configured STUN hosts, then the TURN host once more as a
// STUN server. Empty hosts add nothing, so the list can be empty.
QList<rtc::IceServer> SettingsService::iceServers() const {
    QList<rtc::IceServer> list;
    // The window's TURN server goes with the window's server; the configuration's wins.
    QString turnHost = _config.turnHost, turnUser = _config.turnUser,
            turnCredential = _config.turnCredential;
    if (_secrets && !_config.turnSetOutside() && !connectionSetOutside()) {
        const ConnectionSettings chosen = connection();
        if (chosen.mode == ConnectionMode::server && !chosen.server.turnHost.trimmed().isEmpty()) {
            // Host, user and credential are replaced together, so the credential of one server is
            // never sent to another.
            turnHost = chosen.server.turnHost.trimmed();
            turnUser = chosen.server.turnUser;
            turnCredential = chosen.server.turnCredential;
        }
    }
    if (!turnHost.isEmpty()) {
        // The host must come without a port, as 3478 is added here: "relay.lan" gives
        // "turn:relay.lan:3478?transport=udp" and the same with tcp.
        const QString base = QStringLiteral("turn:%1:3478?transport=").arg(turnHost);
        list << rtc::IceServer{
            {base + QStringLiteral("udp"), base + QStringLiteral("tcp")}, turnUser, turnCredential};
    }
    if (!_config.stunHosts.isEmpty()) {
        QStringList urls;
        for (const auto& host : _config.stunHosts)
            urls << QStringLiteral("stun:%1:19302").arg(host);
        list << rtc::IceServer{urls, {}, {}};
    }
    // A TURN server answers STUN requests too, and these need no credentials.
    if (!turnHost.isEmpty()) {
        list << rtc::IceServer{{QStringLiteral("stun:%1:3478").arg(turnHost)}, {}, {}};
    }
    return list;
}

}  // namespace orvanta
