// Interoperability check against a standard browser WebRTC peer (Chromium's libwebrtc), on
// loopback only. Serves a page to a headless Chromium started here, relays signaling through
// two small HTTP endpoints, and checks that video and sound flow both ways. Then it restarts
// ICE from our side (a fresh transport, new DTLS certificate) and checks that the browser takes
// it and media flows again.
//
//   orvanta_rtc_browser_interop [ours-offer|browser-offer] [chromium binary]
//
// Exit status 0 when every check passed; the last lines say what was seen.

#include "loopback_link.h"

#include "rtc/audio_sink.h"
#include "rtc/media_engine.h"
#include "rtc/media_stream.h"
#include "rtc/media_stream_track.h"
#include "rtc/peer_connection.h"
#include "rtc/video_renderer.h"
#include "support/coro_test.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <atomic>
#include <cstdio>

namespace {

using orvanta::test::runTask;
using orvanta::test::waitUntil;
using namespace orvanta::rtc;

const char* kPage = R"HTML(<!doctype html><html><body><video id=v autoplay muted playsinline></video><script>
const mode = new URLSearchParams(location.search).get('mode');
const send = (m) => fetch('/send', {method: 'POST', body: JSON.stringify(m)});
let pc;
let early = [];  // candidates that came before the description they belong to
async function flushEarly() { const c = early; early = []; for (const m of c) await pc.addIceCandidate(m); }
async function handle(m) {
  if (m.type === 'offer') {
    await pc.setRemoteDescription({type: 'offer', sdp: m.sdp});
    await flushEarly();
    const a = await pc.createAnswer();
    await pc.setLocalDescription(a);
    send({type: 'answer', sdp: pc.localDescription.sdp});
  } else if (m.type === 'answer') {
    await pc.setRemoteDescription({type: 'answer', sdp: m.sdp});
    await flushEarly();
  } else if (m.type === 'candidate') {
    const c = {candidate: m.candidate, sdpMid: m.sdpMid, sdpMLineIndex: m.sdpMLineIndex};
    if (pc.remoteDescription) await pc.addIceCandidate(c); else early.push(c);
  }
}
async function poll() {
  for (;;) {
    try {
      const r = await fetch('/poll');
      for (const m of await r.json()) { try { await handle(m); } catch (e) { send({type: 'log', text: 'error ' + e}); } }
    } catch (e) {}
    await new Promise(r => setTimeout(r, 100));
  }
}
async function report() {
  const out = {type: 'report', ice: pc.iceConnectionState, framesDecoded: 0, frameWidth: 0, audioEnergy: 0, packetsAudio: 0, samplesAudio: 0};
  (await pc.getStats()).forEach(s => {
    if (s.type === 'inbound-rtp' && s.kind === 'video') { out.framesDecoded = s.framesDecoded || 0; out.frameWidth = s.frameWidth || 0; }
    if (s.type === 'inbound-rtp' && s.kind === 'audio') { out.audioEnergy = s.totalAudioEnergy || 0; out.packetsAudio = s.packetsReceived || 0; out.samplesAudio = s.totalSamplesReceived || 0; }
  });
  send(out);
}
(async () => {
  const stream = await navigator.mediaDevices.getUserMedia({audio: true, video: {width: 640, height: 480}});
  pc = new RTCPeerConnection({iceServers: []});
  stream.getTracks().forEach(t => pc.addTrack(t, stream));
  pc.onicecandidate = e => { if (e.candidate && e.candidate.candidate) send({type: 'candidate', candidate: e.candidate.candidate, sdpMid: e.candidate.sdpMid, sdpMLineIndex: e.candidate.sdpMLineIndex}); };
  pc.ontrack = e => { document.getElementById('v').srcObject = e.streams[0] || new MediaStream([e.track]); };
  poll();
  setInterval(report, 500);
  if (mode === 'browser-offer') {
    const o = await pc.createOffer();
    await pc.setLocalDescription(o);
    send({type: 'offer', sdp: pc.localDescription.sdp});
  }
  send({type: 'log', text: 'page ready, mode ' + mode});
})();
</script></body></html>)HTML";

// The signaling relay: the page fetches /poll for what we queued and posts to /send.
class Relay : public QObject {
public:
    Relay() {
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
            reply = kPage;
            type = "text/html";
        }
        s->write("HTTP/1.1 200 OK\r\nContent-Type: " + type + "\r\nContent-Length: " + QByteArray::number(reply.size()) +
                 "\r\nConnection: close\r\n\r\n" + reply);
        s->disconnectFromHost();
    }

    QTcpServer server;
    QJsonArray outbox;
    QHash<QTcpSocket*, QByteArray> buffers;
};

struct PeakPcm : AudioSink {
    void onPcm(const AudioPcmBuffer& b) override {
        int peak = 0;
        for (int i = 0; i < b.frames * b.channels; ++i) peak = std::max<int>(peak, std::abs(b.int16Data()[i]));
        maxPeak = std::max<int>(maxPeak, peak);
        ++buffers;
    }
    std::atomic<int> maxPeak{0};
    std::atomic<int> buffers{0};
};

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QString mode = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("ours-offer");
    const QString chromium = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QStringLiteral("chromium");

    auto engine = createMediaEngine(orvanta::rtc::test::loopbackSettings());
    auto local = runTask(engine->getUserMedia({{QStringLiteral("audio"), true}, {QStringLiteral("video"), true}}));
    auto pc = engine->createPeerConnection({{QStringLiteral("iceServers"), QVariantList{}}});
    for (const auto& t : local->tracks()) pc->addTrack(t, {local->id()});

    Relay relay;
    VideoRenderer renderer;
    PeakPcm pcm;
    std::shared_ptr<MediaStreamTrack> remoteAudio;
    QJsonObject lastReport;
    QStringList log;
    QObject::connect(pc.get(), &PeerConnection::track, [&](const TrackEvent& e) {
        if (e.track->kind() == MediaStreamTrack::Kind::Video && !e.streams.isEmpty()) renderer.setSrcObject(e.streams.first());
        if (e.track->kind() == MediaStreamTrack::Kind::Audio && !remoteAudio) {
            remoteAudio = e.track;
            remoteAudio->addAudioSink(&pcm);
        }
    });
    QObject::connect(pc.get(), &PeerConnection::iceCandidate, [&](const IceCandidate& c) {
        relay.toBrowser({{"type", "candidate"}, {"candidate", c.candidate}, {"sdpMid", c.sdpMid.value_or(QString())},
                         {"sdpMLineIndex", c.sdpMLineIndex.value_or(0)}});
    });
    QObject::connect(pc.get(), &PeerConnection::iceConnectionStateChanged,
                     [&](IceConnectionState s) { log << QStringLiteral("our ICE: ") + iceConnectionStateName(s); });
    relay.fromBrowser = [&](const QJsonObject& m) {
        const QString type = m.value("type").toString();
        if (type == "report") {
            lastReport = m;
        } else if (type == "log") {
            log << QStringLiteral("page: ") + m.value("text").toString();
        } else if (type == "candidate") {
            IceCandidate c{m.value("candidate").toString(), m.value("sdpMid").toString(), m.value("sdpMLineIndex").toInt()};
            pc->addCandidate(c);
        } else if (type == "answer") {
            runTask(pc->setRemoteDescription({m.value("sdp").toString(), "answer"}));
            log << "browser answer applied";
        } else if (type == "offer") {
            runTask(pc->setRemoteDescription({m.value("sdp").toString(), "offer"}));
            const auto answer = runTask(pc->createAnswer());
            runTask(pc->setLocalDescription(answer));
            relay.toBrowser({{"type", "answer"}, {"sdp", answer.sdp}});
            log << "browser offer answered";
        }
    };
    auto offer = [&](QVariantMap constraints) {
        const auto o = runTask(pc->createOffer(constraints));
        runTask(pc->setLocalDescription(o));
        relay.toBrowser({{"type", "offer"}, {"sdp", o.sdp}});
    };

    QTemporaryDir profile;
    QProcess browser;
    browser.setProcessChannelMode(QProcess::MergedChannels);
    browser.start(chromium, {"--headless=new", "--no-sandbox", "--disable-gpu", "--disable-background-networking",
                             "--disable-default-apps", "--disable-extensions", "--disable-sync", "--no-first-run",
                             "--mute-audio", "--use-fake-device-for-media-stream", "--use-fake-ui-for-media-stream",
                             "--allow-loopback-in-peer-connection", "--disable-features=WebRtcHideLocalIpsWithMdns",
                             "--user-data-dir=" + profile.path(),
                             QStringLiteral("http://127.0.0.1:%1/?mode=%2").arg(relay.port()).arg(mode)});
    if (!browser.waitForStarted(10000)) {
        std::fprintf(stderr, "cannot start %s\n", qPrintable(chromium));
        return 2;
    }
    if (mode == "ours-offer") offer({});

    auto flowing = [&](int ourFrames, int browserFrames) {
        return renderer.framesRendered() >= quint64(ourFrames) && pcm.maxPeak > 300 &&
               lastReport.value("framesDecoded").toInt() >= browserFrames && lastReport.value("packetsAudio").toInt() > 50;
    };
    const bool firstOk = waitUntil([&] { return flowing(30, 30); }, 60000);
    const int framesBefore = lastReport.value("framesDecoded").toInt();
    const quint64 oursBefore = renderer.framesRendered();
    std::printf("[%s] first connection: ours frames=%llu size=%dx%d pcm peak=%d | browser frames=%d width=%d audio packets=%d samples=%d energy=%.4f ice=%s -> %s\n",
                qPrintable(mode), (unsigned long long)renderer.framesRendered(), renderer.frameSize().width(),
                renderer.frameSize().height(), pcm.maxPeak.load(), lastReport.value("framesDecoded").toInt(),
                lastReport.value("frameWidth").toInt(), lastReport.value("packetsAudio").toInt(),
                lastReport.value("samplesAudio").toInt(), lastReport.value("audioEnergy").toDouble(),
                qPrintable(lastReport.value("ice").toString()), firstOk ? "OK" : "FAILED");

    bool restartOk = false;
    if (firstOk) {
        // Our side restarts ICE: a fresh transport with new credentials and a new certificate.
        offer({{QStringLiteral("mandatory"), QVariantMap{{QStringLiteral("IceRestart"), true}}}});
        restartOk = waitUntil([&] {
            return renderer.framesRendered() >= oursBefore + 30 && lastReport.value("framesDecoded").toInt() >= framesBefore + 30 &&
                   lastReport.value("ice").toString() == "connected";
        }, 60000);
        std::printf("[%s] after our ICE restart: ours frames=%llu | browser frames=%d ice=%s -> %s\n", qPrintable(mode),
                    (unsigned long long)renderer.framesRendered(), lastReport.value("framesDecoded").toInt(),
                    qPrintable(lastReport.value("ice").toString()), restartOk ? "OK" : "FAILED");
    }
    for (const QString& line : log) std::printf("  %s\n", qPrintable(line));
    if (remoteAudio) remoteAudio->removeAudioSink(&pcm);
    browser.kill();
    browser.waitForFinished(5000);
    runTask(pc->close());
    local->dispose();
    return firstOk && restartOk ? 0 : 1;
}
