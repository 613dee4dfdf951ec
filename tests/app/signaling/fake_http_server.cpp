/*
 * Accepts loopback connections, cuts their bytes into HTTP requests and keeps each request in a
 * list. The position in that list is the handle passed to the handler and later to reply(), which
 * answers on the socket the request came from. Everything runs on Qt socket signals, so an event
 * loop must be turning for requests to arrive. Neither requests nor connections are removed while
 * the server lives, which keeps their indexes valid.
 */
#include "app/signaling/fake_http_server.h"

#include "support/coro_test.h"

#include <QHostAddress>

namespace orvanta::test {

// The final argument turns parse exceptions off. A malformed body yields a discarded value, which
// is not an object, so action() returns an empty string for it.
Json FakeRequest::json() const { return Json::parse(body.constBegin(), body.constEnd(), nullptr, false); }

QString FakeRequest::action() const {
    const Json j = json();
    if (!j.is_object() || !j.contains("action") || !j["action"].is_string()) return {};
    return QString::fromStdString(j["action"].get<std::string>());
}

FakeHttpServer::FakeHttpServer(std::function<qint64()> now) : _now(std::move(now)) {
    QObject::connect(&_server, &QTcpServer::newConnection, [this] { onNewConnection(); });
    // Port 0 lets the system choose a free port, so several servers can run side by side.
    if (!_server.listen(QHostAddress::LocalHost, 0)) qFatal("fake HTTP server cannot listen");
}

FakeHttpServer::~FakeHttpServer() {
    for (auto& c : _connections) {
        // Signals are cut first because abort() can emit some, and their lambdas would call into a
        // server being destroyed.
        c.socket->disconnect();
        c.socket->abort();
    }
}

QString FakeHttpServer::url(const QString& token) const {
    return QStringLiteral("http://127.0.0.1:%1/signal.php?token=%2").arg(port()).arg(token);
}

void FakeHttpServer::onNewConnection() {
    while (QTcpSocket* socket = _server.nextPendingConnection()) {
        // The pending socket is a child of the QTcpServer. Without clearing the parent, both the
        // server and the unique_ptr would delete it.
        socket->setParent(nullptr);
        const int index = static_cast<int>(_connections.size());
        _connections.push_back(Connection{std::unique_ptr<QTcpSocket>(socket), {}});
        // Captures the index and not a reference, since the vector may move its elements as it
        // grows.
        QObject::connect(socket, &QTcpSocket::readyRead, [this, index] { parse(index); });
    }
}

void FakeHttpServer::parse(int index) {
    auto& c = _connections[index];
    c.buffer += c.socket->readAll();
    while (true) {
        const int headerEnd = c.buffer.indexOf("\r\n\r\n");
        if (headerEnd < 0) return;
        const QList<QByteArray> lines = c.buffer.left(headerEnd).split('\n');
        FakeRequest request;
        const QList<QByteArray> start = lines.value(0).trimmed().split(' ');
        request.method = start.value(0);
        request.target = start.value(1);
        for (int i = 1; i < lines.size(); ++i) {
            const int colon = lines[i].indexOf(':');
            if (colon > 0) request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
        }
        const int length = request.headers.value("content-length", "0").toInt();
        // The 4 is the blank-line separator. With headerEnd at 100 and a length of 20, 124 bytes
        // are needed; until then the buffer is left alone for the next readyRead.
        if (c.buffer.size() < headerEnd + 4 + length) return;
        request.body = c.buffer.mid(headerEnd + 4, length);
        // Bytes after this request stay in the buffer, and the loop goes on to parse them as the
        // next one.
        c.buffer.remove(0, headerEnd + 4 + length);
        request.connection = index;
        request.receivedAtMs = _now ? _now() : 0;
        _requests.push_back(Entry{std::move(request), false});
        // Called after the entry is stored, so the handler can call reply() with this index at
        // once.
        if (_handler) _handler(static_cast<int>(_requests.size()) - 1);
    }
}

void FakeHttpServer::reply(int index, int status, const QByteArray& body, const QByteArray& contentType) {
    auto& entry = _requests.at(index);
    // Only the first reply counts. A request is also marked answered when its client has already
    // gone and nothing is written.
    if (entry.answered) return;
    entry.answered = true;
    QTcpSocket* socket = _connections.at(entry.request.connection).socket.get();
    if (socket->state() != QAbstractSocket::ConnectedState) return;
    QByteArray response = "HTTP/1.1 " + QByteArray::number(status) + " Status\r\n";
    response += "Content-Type: " + contentType + "\r\n";
    response += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    response += "Connection: keep-alive\r\n\r\n";
    response += body;
    socket->write(response);
}

std::vector<int> FakeHttpServer::requestsWithAction(const QString& action) const {
    std::vector<int> out;
    for (int i = 0; i < requestCount(); ++i) {
        if (request(i).action() == action) out.push_back(i);
    }
    return out;
}

bool FakeHttpServer::waitForRequests(int count, int timeoutMs) const {
    return waitUntil([&] { return requestCount() >= count; }, timeoutMs);
}

int FakeHttpServer::openConnections() const {
    int open = 0;
    for (const auto& c : _connections) {
        // Closed sockets stay in the list, so the state has to be checked.
        if (c.socket->state() == QAbstractSocket::ConnectedState) ++open;
    }
    return open;
}

}  // namespace orvanta::test
