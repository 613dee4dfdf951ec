#pragma once

// A page for a headless browser and the signaling relay beside it, on loopback: the page is
// served from "/", fetches "/poll" for the messages queued for it and posts its own to "/send".

#include <QHash>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QObject>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>

#include <functional>

namespace orvanta::rtc::bench {

class Relay : public QObject {
public:
    explicit Relay(QByteArray page) : _page(std::move(page)) {
        server.listen(QHostAddress::LocalHost, 0);
        connect(&server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = server.nextPendingConnection()) {
                connect(s, &QTcpSocket::readyRead, this, [this, s] { serve(s); });
                connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
    }
    quint16 port() const { return server.serverPort(); }
    void toBrowser(const QJsonObject& m) { outbox.append(m); }
    std::function<void(const QJsonObject&)> fromBrowser;

private:
    void serve(QTcpSocket* s) {
        QByteArray& buf = buffers[s];
        buf += s->readAll();
        const int headerEnd = buf.indexOf("\r\n\r\n");
        if (headerEnd < 0) return;
        const QByteArray head = buf.left(headerEnd);
        int length = 0;
        for (const QByteArray& line : head.split('\n')) {
            if (line.toLower().startsWith("content-length:")) length = line.mid(15).trimmed().toInt();
        }
        if (buf.size() < headerEnd + 4 + length) return;
        const QByteArray body = buf.mid(headerEnd + 4, length);
        const QList<QByteArray> request = head.split(' ');
        buffers.remove(s);
        QByteArray reply = "{}", type = "application/json";
        const QByteArray path = request.value(1);
        if (path.startsWith("/poll")) {
            reply = QJsonDocument(outbox).toJson(QJsonDocument::Compact);
            outbox = {};
        } else if (path.startsWith("/send")) {
            if (fromBrowser) fromBrowser(QJsonDocument::fromJson(body).object());
        } else {
            reply = _page;
            type = "text/html";
        }
        s->write("HTTP/1.1 200 OK\r\nContent-Type: " + type + "\r\nContent-Length: " + QByteArray::number(reply.size()) +
                 "\r\nConnection: close\r\n\r\n" + reply);
        s->disconnectFromHost();
    }

    QByteArray _page;
    QTcpServer server;
    QJsonArray outbox;
    QHash<QTcpSocket*, QByteArray> buffers;
};

// The switches a headless Chromium runs a test page with: loopback only, fake camera and
// microphone granted without asking, no background traffic. `fakeDevice` is the fake camera's
// option list ("fps=24"), empty for its defaults.
inline QStringList headlessChromiumArguments(const QString& profileDir, const QString& url,
                                             const QString& fakeDevice = {}) {
    return {"--headless=new", "--no-sandbox", "--disable-gpu", "--disable-background-networking",
            "--disable-default-apps", "--disable-extensions", "--disable-sync", "--no-first-run", "--mute-audio",
            fakeDevice.isEmpty() ? QStringLiteral("--use-fake-device-for-media-stream")
                                 : QStringLiteral("--use-fake-device-for-media-stream=") + fakeDevice,
            "--use-fake-ui-for-media-stream", "--allow-loopback-in-peer-connection",
            "--disable-features=WebRtcHideLocalIpsWithMdns", "--user-data-dir=" + profileDir, url};
}

}  // namespace orvanta::rtc::bench
