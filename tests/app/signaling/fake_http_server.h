#pragma once

// A scriptable HTTP/1.1 endpoint on a loopback port for the signaling client's unit tests: it
// records every request and answers when (and if) the test says so.

#include "models/signaling_message.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>

#include <functional>
#include <memory>
#include <vector>

namespace orvanta::test {

struct FakeRequest {
    QByteArray method;
    QByteArray target;                    // path and query
    QMap<QByteArray, QByteArray> headers;  // lower-case names
    QByteArray body;
    int connection = -1;  // index of the TCP connection it came on
    qint64 receivedAtMs = 0;

    // The JSON body; null JSON when it is not JSON.
    Json json() const;
    // The body's "action", "" for a GET or a body without one.
    QString action() const;
};

class FakeHttpServer {
public:
    // Called once per complete request; may answer at once with reply() or leave it pending.
    using Handler = std::function<void(int index)>;

    // `now` stamps each request with the test's clock.
    explicit FakeHttpServer(std::function<qint64()> now = {});
    ~FakeHttpServer();

    quint16 port() const { return _server.serverPort(); }
    QString url(const QString& token) const;

    void setHandler(Handler handler) { _handler = std::move(handler); }
    void reply(int index, int status, const QByteArray& body,
               const QByteArray& contentType = "application/json");
    bool answered(int index) const { return _requests.at(index).answered; }

    int requestCount() const { return static_cast<int>(_requests.size()); }
    const FakeRequest& request(int index) const { return _requests.at(index).request; }
    // Indexes of the requests whose action is `action` ("" for GETs).
    std::vector<int> requestsWithAction(const QString& action) const;
    // Waits (real time, bounded) until at least `count` requests arrived.
    bool waitForRequests(int count, int timeoutMs = 10000) const;

    int connectionsAccepted() const { return static_cast<int>(_connections.size()); }
    int openConnections() const;

private:
    struct Connection {
        std::unique_ptr<QTcpSocket> socket;
        QByteArray buffer;
    };
    struct Entry {
        FakeRequest request;
        bool answered = false;
    };
    void onNewConnection();
    void parse(int connection);

    QTcpServer _server;
    std::function<qint64()> _now;
    Handler _handler;
    std::vector<Connection> _connections;
    std::vector<Entry> _requests;
};

}  // namespace orvanta::test
