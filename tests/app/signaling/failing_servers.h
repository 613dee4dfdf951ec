#pragma once

// The servers a user may point a station at by mistake, each on its own loopback port: the real
// signaling server (asked with a wrong token, or with HTTPS while it speaks plain HTTP), the same
// server with TLS and a certificate nobody trusts, a web server that is something else, and a
// port where nothing listens.

#include "app/signaling/fake_http_server.h"
#include "server/test_certificate.h"
#include "services/signaling/signaling_failure.h"
#include "signal_server.h"

#include <QTcpServer>

#include <memory>
#include <string>
#include <vector>

namespace orvanta::test {

inline const std::string kServerToken = "t0ken0f15chars0";

// The servers a user may point a station at, each on its own loopback port.
class FailingServers {
public:
    FailingServers() {
        orvanta::server::ServerOptions plain;
        plain.token = kServerToken;
        signal = std::make_unique<orvanta::server::SignalServer>(plain);
        signalPort = signal->start();

        orvanta::server::ServerOptions secure = plain;
        secure.certFile = certificate.certificateFile();
        secure.keyFile = certificate.keyFile();
        tlsSignal = std::make_unique<orvanta::server::SignalServer>(secure);
        tlsPort = tlsSignal->start();

        web.setHandler([this](int i) {
            web.reply(i, 200, "<html><body>My router</body></html>", "text/html");
        });

        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost);
        closedPort = probe.serverPort();  // free again once the probe closes
    }
    ~FailingServers() {
        tlsSignal->stop();
        signal->stop();
    }

    struct Case {
        const char* what;
        QString address;
        QString token;
        SignalingFailure kind;
        QString host;
    };
    static QString token() { return QString::fromStdString(kServerToken); }
    QString workingAddress() const { return QStringLiteral("http://127.0.0.1:%1").arg(signalPort); }

    // One case per kind of failure (TLS twice: an untrusted certificate, HTTPS to plain HTTP).
    std::vector<Case> failures() const {
        const QString token = FailingServers::token();
        auto at = [](quint16 port) { return QStringLiteral("127.0.0.1:%1").arg(port); };
        return {
            {"nothing listens", QStringLiteral("http://") + at(closedPort), token,
             SignalingFailure::unreachable, at(closedPort)},
            {"a wrong token", QStringLiteral("http://") + at(signalPort),
             QStringLiteral("wr0ngt0kenabcde"), SignalingFailure::refused, at(signalPort)},
            {"another web server", QStringLiteral("http://") + at(web.port()), token,
             SignalingFailure::notSignalingServer, at(web.port())},
            {"a certificate nobody trusts", QStringLiteral("https://") + at(tlsPort), token,
             SignalingFailure::tls, at(tlsPort)},
            {"HTTPS to a plain server", QStringLiteral("https://") + at(signalPort), token,
             SignalingFailure::tls, at(signalPort)},
        };
    }

    orvanta::server::test::TestCertificate certificate;
    std::unique_ptr<orvanta::server::SignalServer> signal;
    std::unique_ptr<orvanta::server::SignalServer> tlsSignal;
    quint16 signalPort = 0;
    quint16 tlsPort = 0;
    FakeHttpServer web;
    quint16 closedPort = 0;
};

}  // namespace orvanta::test
