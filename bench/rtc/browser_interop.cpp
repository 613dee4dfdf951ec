// Interoperability check against a standard browser WebRTC peer (Chromium's libwebrtc), on
// loopback only. Serves a page to a headless Chromium started here, relays signaling through
// two small HTTP endpoints, and checks that video and sound flow both ways:
//   1. first connection, offered by us (ours-offer) or by the browser (browser-offer);
//   2. after an ICE restart we start (a fresh transport, new credentials and certificate);
//   3. after an ICE restart the browser starts (restartIce(), its offer, our answer);
//   4. five seconds later, still.
// --codec=H264 makes us send H.264 and asks the browser to prefer it too.
//
//   orvanta_rtc_browser_interop [ours-offer|browser-offer] [--codec=VP8|H264] [--chromium=PATH]
//
// Exit status 0 when every check passed; the lines printed say what was seen at each step.
// ORVANTA_INTEROP_BROWSER_LOG=1 adds the browser's own WebRTC log on stderr.

#include "loopback_link.h"
#include "page_relay.h"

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
#include <QTimer>

#include <atomic>
#include <cstdio>

namespace {

using orvanta::test::runTask;
using orvanta::test::waitUntil;
using namespace orvanta::rtc;
using orvanta::rtc::bench::Relay;

const char* kPage = R"HTML(<!doctype html><html><body><video id=v autoplay muted playsinline></video><script>
const params = new URLSearchParams(location.search);
const mode = params.get('mode');
const codec = params.get('codec');
const send = (m) => fetch('/send', {method: 'POST', body: JSON.stringify(m)});
const log = (text) => send({type: 'log', text});
let pc;
let early = [];  // candidates that came before the description they belong to
async function flushEarly() { const c = early; early = []; for (const m of c) await pc.addIceCandidate(m); }
// Puts the requested video codec first (H.264: packetization mode 1 before 0).
function preferCodec() {
  if (!codec) return;
  const caps = RTCRtpReceiver.getCapabilities('video').codecs;
  const score = (c) => c.mimeType.toUpperCase() !== 'VIDEO/' + codec ? 0
      : (c.sdpFmtpLine || '').includes('packetization-mode=1') && (c.sdpFmtpLine || '').includes('42e01f') ? 3
      : (c.sdpFmtpLine || '').includes('packetization-mode=1') ? 2 : 1;
  const sorted = [...caps].sort((a, b) => score(b) - score(a));
  for (const t of pc.getTransceivers()) {
    if (t.receiver.track.kind === 'video') t.setCodecPreferences(sorted);
  }
}
async function offer(options) {
  const o = await pc.createOffer(options);
  await pc.setLocalDescription(o);
  send({type: 'offer', sdp: pc.localDescription.sdp});
}
async function handle(m) {
  if (m.type === 'offer') {
    await pc.setRemoteDescription({type: 'offer', sdp: m.sdp});
    await flushEarly();
    preferCodec();
    const a = await pc.createAnswer();
    await pc.setLocalDescription(a);
    send({type: 'answer', sdp: pc.localDescription.sdp});
  } else if (m.type === 'answer') {
    await pc.setRemoteDescription({type: 'answer', sdp: m.sdp});
    await flushEarly();
  } else if (m.type === 'candidate') {
    const c = {candidate: m.candidate, sdpMid: m.sdpMid, sdpMLineIndex: m.sdpMLineIndex};
    if (pc.remoteDescription) await pc.addIceCandidate(c); else early.push(c);
  } else if (m.type === 'restart') {
    pc.restartIce();
    await offer({iceRestart: true});
    log('browser ICE restart offer sent');
  }
}
async function poll() {
  for (;;) {
    try {
      const r = await fetch('/poll');
      for (const m of await r.json()) { try { await handle(m); } catch (e) { log('error ' + e); } }
    } catch (e) {}
    await new Promise(r => setTimeout(r, 100));
  }
}
// Counters per SSRC, kept when a restart replaces the stream, so the sums only grow.
const videoFrames = {}, audioPackets = {};
let videoCodec = '', frameWidth = 0;
async function report() {
  const stats = await pc.getStats();
  stats.forEach(s => {
    if (s.type === 'inbound-rtp' && s.kind === 'video') {
      videoFrames[s.ssrc] = s.framesDecoded || 0;
      frameWidth = s.frameWidth || frameWidth;
      if (s.codecId && stats.get(s.codecId)) videoCodec = stats.get(s.codecId).mimeType;
    }
    if (s.type === 'inbound-rtp' && s.kind === 'audio') audioPackets[s.ssrc] = s.packetsReceived || 0;
  });
  const sum = (o) => Object.values(o).reduce((a, b) => a + b, 0);
  send({type: 'report', ice: pc.iceConnectionState, framesDecoded: sum(videoFrames), frameWidth, videoCodec,
        packetsAudio: sum(audioPackets)});
}
(async () => {
  const stream = await navigator.mediaDevices.getUserMedia({audio: true, video: {width: 640, height: 480}});
  pc = new RTCPeerConnection({iceServers: []});
  stream.getTracks().forEach(t => pc.addTrack(t, stream));
  pc.onicecandidate = e => { if (e.candidate && e.candidate.candidate) send({type: 'candidate', candidate: e.candidate.candidate, sdpMid: e.candidate.sdpMid, sdpMLineIndex: e.candidate.sdpMLineIndex}); };
  pc.ontrack = e => { document.getElementById('v').srcObject = e.streams[0] || new MediaStream([e.track]); };
  pc.oniceconnectionstatechange = () => log('browser ICE: ' + pc.iceConnectionState);
  poll();
  setInterval(report, 250);
  const h264 = RTCRtpReceiver.getCapabilities('video').codecs.filter(c => c.mimeType === 'video/H264').map(c => c.sdpFmtpLine);
  const h264Send = (RTCRtpSender.getCapabilities('video').codecs || []).filter(c => c.mimeType === 'video/H264').length;
  log('H.264 receive formats: ' + (h264.join(' | ') || 'none') + '; send formats: ' + h264Send);
  if (mode === 'browser-offer') {
    preferCodec();
    await offer();
  }
  log('page ready, mode ' + mode);
})();
</script></body></html>)HTML";

struct LoudPcm : AudioSink {
    void onPcm(const AudioPcmBuffer& b) override {
        int peak = 0;
        for (int i = 0; i < b.frames * b.channels; ++i) peak = std::max<int>(peak, std::abs(b.int16Data()[i]));
        if (peak > 300) ++loudBuffers;
    }
    std::atomic<int> loudBuffers{0};
};

// What both ends have received so far; every counter only grows.
struct Progress {
    quint64 ourFrames = 0;
    int ourLoudBuffers = 0;
    int browserFrames = 0;
    int browserAudioPackets = 0;
};

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QString mode = QStringLiteral("ours-offer");
    QString chromium = QStringLiteral("chromium");
    QString codec = QStringLiteral("VP8");
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        if (arg.startsWith("--codec=")) {
            codec = arg.mid(8).toUpper();
        } else if (arg.startsWith("--chromium=")) {
            chromium = arg.mid(11);
        } else if (arg == "ours-offer" || arg == "browser-offer") {
            mode = arg;
        } else {
            std::fprintf(stderr, "usage: %s [ours-offer|browser-offer] [--codec=VP8|H264] [--chromium=PATH]\n", argv[0]);
            return 2;
        }
    }

    MediaSettings settings = orvanta::rtc::test::loopbackSettings();
    const auto videoCodec = videoCodecFromName(codec);
    if (!videoCodec) {
        std::fprintf(stderr, "unknown codec %s: VP8 or H264\n", qPrintable(codec));
        return 2;
    }
    settings.videoCodec = *videoCodec;
    // The product's liveness watch, not the tests' hair trigger: a restart may leave the new
    // transport without media for a second or two while DTLS retransmits, and "failed" latches.
    settings.livenessDisconnectMs = MediaSettings{}.livenessDisconnectMs;
    settings.livenessFailMs = MediaSettings{}.livenessFailMs;
    auto engine = createMediaEngine(settings);
    auto local =
        runTask(engine->getUserMedia(CaptureConstraints{AudioConstraints{}, VideoConstraints{}}));
    auto pc = engine->createPeerConnection(PeerConnectionConfig{});
    for (const auto& t : local->tracks()) pc->addTrack(t, {local->id()});

    Relay relay(kPage);
    VideoRenderer renderer;
    LoudPcm pcm;
    std::shared_ptr<MediaStreamTrack> remoteAudio;
    QJsonObject lastReport;
    QStringList log;
    QElapsedTimer clock;
    clock.start();
    auto note = [&](const QString& line) { log << QStringLiteral("%1 s  %2").arg(clock.elapsed() / 1000.0, 6, 'f', 2).arg(line); };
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
                     [&](IceConnectionState s) { note(QStringLiteral("our ICE: ") + iceConnectionStateName(s)); });

    // Descriptions from the browser are applied one at a time, outside the socket callback; a
    // description we make goes out as soon as it is set, before its candidates.
    QList<QJsonObject> inbox;
    bool busy = false;
    // Every call is made in a statement of its own before it is awaited: GCC 12 destroys
    // temporaries made inside a co_await expression twice.
    auto answerOffer = [&](QString sdp) -> QCoro::Task<> {
        const SessionDescription offer{sdp, QStringLiteral("offer")};
        auto applying = pc->setRemoteDescription(offer);
        co_await std::move(applying);
        auto answering = pc->createAnswer();
        const SessionDescription answer = co_await std::move(answering);
        auto setting = pc->setLocalDescription(answer);
        co_await std::move(setting);
        relay.toBrowser({{"type", "answer"}, {"sdp", answer.sdp}});
    };
    auto sendOffer = [&](OfferOptions constraints) -> QCoro::Task<> {
        auto offering = pc->createOffer(constraints);
        const SessionDescription offer = co_await std::move(offering);
        auto setting = pc->setLocalDescription(offer);
        co_await std::move(setting);
        relay.toBrowser({{"type", "offer"}, {"sdp", offer.sdp}});
    };
    auto pump = [&] {
        if (busy) return;
        busy = true;
        while (!inbox.isEmpty()) {
            const QJsonObject m = inbox.takeFirst();
            const QString type = m.value("type").toString();
            try {
                if (type == "answer") {
                    runTask(pc->setRemoteDescription({m.value("sdp").toString(), "answer"}));
                    note("browser answer applied");
                } else if (type == "offer") {
                    runTask(answerOffer(m.value("sdp").toString()));
                    note("browser offer answered");
                }
            } catch (const std::exception& e) {
                note(QStringLiteral("error: ") + e.what());
            }
        }
        busy = false;
    };
    relay.fromBrowser = [&](const QJsonObject& m) {
        const QString type = m.value("type").toString();
        if (type == "report") {
            lastReport = m;
        } else if (type == "log") {
            note(QStringLiteral("page: ") + m.value("text").toString());
        } else if (type == "candidate") {
            pc->addCandidate({m.value("candidate").toString(), m.value("sdpMid").toString(), m.value("sdpMLineIndex").toInt()});
        } else if (type == "answer" || type == "offer") {
            inbox.append(m);
            QTimer::singleShot(0, [&] { pump(); });
        }
    };

    QTemporaryDir profile;
    QProcess browser;
    // ORVANTA_INTEROP_BROWSER_LOG=1 passes the browser's own log (WebRTC included) to our stderr.
    const bool browserLog = qEnvironmentVariableIntValue("ORVANTA_INTEROP_BROWSER_LOG") != 0;
    browser.setProcessChannelMode(browserLog ? QProcess::ForwardedChannels : QProcess::MergedChannels);
    QStringList logFlags;
    if (browserLog) logFlags << "--enable-logging=stderr" << "--v=1" << "--vmodule=*/webrtc/*=2,*/p2p/*=3";
    QString url = QStringLiteral("http://127.0.0.1:%1/?mode=%2").arg(relay.port()).arg(mode);
    if (codec != "VP8") url += "&codec=" + codec;
    browser.start(chromium, logFlags + orvanta::rtc::bench::headlessChromiumArguments(profile.path(), url));
    if (!browser.waitForStarted(10000)) {
        std::fprintf(stderr, "cannot start %s\n", qPrintable(chromium));
        return 2;
    }

    auto progress = [&] {
        return Progress{renderer.framesRendered(), pcm.loudBuffers.load(), lastReport.value("framesDecoded").toInt(),
                        lastReport.value("packetsAudio").toInt()};
    };
    // Media flows both ways again: `frames` video frames and ≥ 1 s of sound each way since
    // `from`, and both ICE agents connected.
    auto resumed = [&](const Progress& from, int frames = 30) {
        const Progress now = progress();
        const IceConnectionState ours = pc->iceConnectionState();
        return now.ourFrames >= from.ourFrames + quint64(frames) && now.ourLoudBuffers >= from.ourLoudBuffers + 20 &&
               now.browserFrames >= from.browserFrames + frames && now.browserAudioPackets >= from.browserAudioPackets + 50 &&
               (ours == IceConnectionState::Connected || ours == IceConnectionState::Completed) &&
               (lastReport.value("ice").toString() == "connected" || lastReport.value("ice").toString() == "completed");
    };
    auto describe = [&](const char* phase, bool ok) {
        const Progress p = progress();
        std::printf("[%s %s] %-32s ours: frames=%llu size=%dx%d loud audio buffers=%d | browser: frames=%d width=%d "
                    "codec=%s audio packets=%d ice=%s -> %s\n",
                    qPrintable(mode), qPrintable(codec), phase, (unsigned long long)p.ourFrames,
                    renderer.frameSize().width(), renderer.frameSize().height(), p.ourLoudBuffers, p.browserFrames,
                    lastReport.value("frameWidth").toInt(), qPrintable(lastReport.value("videoCodec").toString()),
                    p.browserAudioPackets, qPrintable(lastReport.value("ice").toString()), ok ? "OK" : "FAILED");
        std::fflush(stdout);
        note(QStringLiteral("%1: %2").arg(QLatin1String(phase), ok ? "OK" : "FAILED"));
    };

    if (mode == "ours-offer") runTask(sendOffer({}));
    bool ok = waitUntil([&] { return resumed(Progress{}); }, 60000);
    describe("first connection", ok);
    if (ok) {
        // Our side restarts ICE: a fresh transport with new credentials and a new certificate.
        note("our ICE restart");
        const Progress before = progress();
        runTask(sendOffer(OfferOptions{true}));
        ok = waitUntil([&] { return resumed(before); }, 30000);
        describe("after our ICE restart", ok);
    }
    if (ok) {
        // The browser restarts ICE; our answering side sees the new ufrag and rebuilds.
        note("browser ICE restart");
        const Progress before = progress();
        relay.toBrowser({{"type", "restart"}});
        ok = waitUntil([&] { return resumed(before); }, 30000);
        describe("after the browser's ICE restart", ok);
    }
    if (ok) {
        // Still flowing a while later (a transport that dies after its first seconds fails here).
        // Pictures only need to keep coming: on this shared 2-core machine the browser's decoder
        // may fall to a few frames per second.
        const Progress before = progress();
        waitUntil([] { return false; }, 5000);
        ok = resumed(before, 10);
        describe("5 s later", ok);
    }
    for (const QString& line : log) std::printf("  %s\n", qPrintable(line));
    if (remoteAudio) remoteAudio->removeAudioSink(&pcm);
    browser.kill();
    browser.waitForFinished(5000);
    runTask(pc->close());
    local->dispose();
    return ok ? 0 : 1;
}
