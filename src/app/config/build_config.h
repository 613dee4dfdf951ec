#pragma once

#include <QString>
#include <QStringList>

namespace orvanta {

// Network configuration of this installation: where the signaling server is, which STUN and TURN
// servers to use, and the web pages of the settings screen. Non-secret defaults are compiled in
// and point at a local signaling server; the signaling token and the TURN credential are read at
// start-up from the environment or the config file and are never compiled in or logged.
//
// Sources, later ones winning: compiled defaults, then $XDG_CONFIG_HOME/orvanta/orvanta.conf
// (key=value lines), then the environment:
//   ORVANTA_SIGNALING_BASE   endpoint without token, e.g. https://host/signal.php
//   ORVANTA_SIGNAL_TOKEN     the access token (15 lower-case letters and digits)
//   ORVANTA_TURN_HOST, ORVANTA_TURN_USER, ORVANTA_TURN_CREDENTIAL
//   ORVANTA_STUN_HOSTS       comma separated public STUN hosts (port 19302); empty for none
//   ORVANTA_PRIVACY_URL, ORVANTA_TERMS_URL, ORVANTA_SUPPORT_URL
// The endpoint `base` with `token` as its token query parameter.
QString signalingUrlFor(const QString& base, const QString& token);

struct BuildConfig {
    QString signalingBase;
    QString signalingToken;
    QString turnHost;
    QString turnUser;
    QString turnCredential;
    QStringList stunHosts;
    QString privacyUrl;
    QString termsUrl;
    QString supportUrl;
    // What the settings screen shows as "Version 0.1.0+1": the project's version and the build
    // number, both from the build.
    QString appVersion;
    QString buildNumber;
    // The keys the config file or the environment set (ORVANTA_SIGNALING_BASE, ...): they win
    // over what the user chose in the window.
    QStringList outsideKeys;

    bool setOutside(const QString& key) const { return outsideKeys.contains(key); }
    // The config file or the environment names the signaling server (its address or its token).
    bool serverSetOutside() const;
    // ... or the TURN server.
    bool turnSetOutside() const;

    // The endpoint with its token query parameter.
    QString signalingUrl() const;
    // Takes endpoint and token from one URL with a `token` query parameter (the form a
    // headless station is given); the token is registered for masking. Returns an error text,
    // empty on success.
    QString setSignalingUrl(const QString& url);

    // Compiled defaults only.
    static BuildConfig defaults();
    // Defaults overlaid by the config file and the environment; registers the secrets for
    // masking in logs.
    static BuildConfig load();
    // Overlays `key=value` lines (unknown keys ignored, '#' comments).
    void applyConfigText(const QString& text);
    void applyEnvironment();

    static QString configFilePath();
};

}  // namespace orvanta
