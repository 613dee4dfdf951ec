/*
 * Measures the CPU a headless Chromium spends sending camera video to this engine's peer
 * connections or receiving video from them, and how much video arrives. Both measurements serve a
 * page through a Relay, exchange offers, answers and candidates with it as JSON, wait until video
 * flows on every connection, let it settle for 3 s and then measure a window of real time. The
 * connection index in those messages pairs a page's connection with the engine's. Page messages
 * arrive while the Qt event loop runs, so the callback queues descriptions and the wait predicate
 * applies them. CPU times come from /proc, summed over the browser's process tree.
 */
#include "chromium_anchor.h"

#include "loopback_link.h"
#include "page_relay.h"

#include "../app/proc_cpu.h"
#include "rtc/gst/frame_hub.h"
#include "rtc/gst/gst_media_track.h"
#include "rtc/media_stream.h"
#include "rtc/media_stream_track.h"
#include "support/coro_test.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <memory>
#include <set>

namespace orvanta::rtc::bench {

namespace {

using orvanta::test::runTask;
using orvanta::test::waitUntil;

// What both pages share: the relay's send and poll loop, candidates of a connection that wait
// for its remote description, and the local candidates sent with the connection's index.
const char* kPageCommon = R"JS(
const send = (m) => fetch('/send', {method: 'POST', body: JSON.stringify(m)});
const pcs = {};
const early = {};
async function addCandidate(pc, m) {
  const c = {candidate: m.candidate, sdpMid: m.sdpMid, sdpMLineIndex: m.sdpMLineIndex};
  if (pc.remoteDescription) await pc.addIceCandidate(c); else (early[m.pc] = early[m.pc] || []).push(c);
}
async function addEarlyCandidates(pc, i) {
  for (const c of early[i] || []) await pc.addIceCandidate(c);
}
function sendCandidates(pc, i) {
  pc.onicecandidate = e => { if (e.candidate && e.candidate.candidate) send({type: 'candidate', pc: i, candidate: e.candidate.candidate, sdpMid: e.candidate.sdpMid, sdpMLineIndex: e.candidate.sdpMLineIndex}); };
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
)JS";

// The common part goes first because the page scripts use its `pcs`, `send` and candidate helpers
// as they run. In return a script must define `handle(m)`, which the shared poll loop calls for
// each message.
QByteArray page(const char* script) {
    return QByteArray("<!doctype html><html><body><script>") + kPageCommon + script + "</script></body></html>";
}

// One peer connection per viewer, each with the camera's tracks and its tier's caps set before
// the offer; our side answers. Candidates and descriptions carry the connection's index.
const QByteArray kAnchorPage = page(R"JS(
const tiers = new URLSearchParams(location.search).get('tiers').split(',').map(t => t.split(':').map(Number));
async function handle(m) {
  const pc = pcs[m.pc];
  if (m.type === 'answer') {
    await pc.setRemoteDescription({type: 'answer', sdp: m.sdp});
    await addEarlyCandidates(pc, m.pc);
  } else if (m.type === 'candidate') {
    await addCandidate(pc, m);
  }
}
(async () => {
  const stream = await navigator.mediaDevices.getUserMedia({audio: true,
      video: {width: {exact: 1280}, height: {exact: 720}, frameRate: {ideal: 24, max: 24}}});
  const s = stream.getVideoTracks()[0].getSettings();
  send({type: 'camera', text: s.width + 'x' + s.height + '@' + s.frameRate});
  poll();
  for (let i = 0; i < tiers.length; ++i) {
    const [scale, bitrate, fps] = tiers[i];
    const pc = new RTCPeerConnection({iceServers: []});
    pcs[i] = pc;
    sendCandidates(pc, i);
    stream.getTracks().forEach(t => pc.addTrack(t, stream));
    for (const sender of pc.getSenders()) {
      if (sender.track.kind !== 'video') continue;
      const p = sender.getParameters();
      if (!p.encodings || !p.encodings.length) p.encodings = [{}];
      p.encodings[0].scaleResolutionDownBy = scale;
      p.encodings[0].maxBitrate = bitrate;
      p.encodings[0].maxFramerate = fps;
      await sender.setParameters(p);
    }
    const o = await pc.createOffer();
    await pc.setLocalDescription(o);
    send({type: 'offer', pc: i, sdp: pc.localDescription.sdp});
  }
})();
)JS");

// One peer connection per camera: our side offers, the page answers and shows the picture;
// it reports the frames decoded and video bytes received per connection.
const QByteArray kViewerPage = page(R"JS(
function connection(i) {
  if (pcs[i]) return pcs[i];
  const pc = new RTCPeerConnection({iceServers: []});
  sendCandidates(pc, i);
  pc.ontrack = e => {
    if (e.track.kind !== 'video') return;
    const v = document.createElement('video');
    v.autoplay = true; v.muted = true; v.playsInline = true; v.width = 640; v.height = 360;
    v.srcObject = e.streams[0] || new MediaStream([e.track]);
    document.body.appendChild(v);
  };
  return pcs[i] = pc;
}
async function handle(m) {
  const pc = connection(m.pc);
  if (m.type === 'offer') {
    await pc.setRemoteDescription({type: 'offer', sdp: m.sdp});
    await addEarlyCandidates(pc, m.pc);
    const a = await pc.createAnswer();
    await pc.setLocalDescription(a);
    send({type: 'answer', pc: m.pc, sdp: pc.localDescription.sdp});
  } else if (m.type === 'candidate') {
    await addCandidate(pc, m);
  }
}
setInterval(async () => {
  const frames = {}, bytes = {};
  for (const [i, pc] of Object.entries(pcs)) {
    (await pc.getStats()).forEach(s => {
      if (s.type === 'inbound-rtp' && s.kind === 'video') { frames[i] = s.framesDecoded || 0; bytes[i] = s.bytesReceived || 0; }
    });
  }
  send({type: 'report', frames, bytes});
}, 500);
poll();
)JS");

// Runs a nested event loop rather than sleeping, so the relay keeps answering the page's polls and
// posts while the time passes. A plain sleep would stall the signaling and the page's reports.
void waitRealTime(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// The process and its descendants, from every process's parent in /proc.
std::set<qint64> processTree(qint64 root) {
    // One parent can have several children, hence a multimap from parent to child.
    std::multimap<qint64, qint64> children;
    for (const qint64 pid : orvanta::bench::processIds()) {
        QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
        // A process can exit between the listing and this open; it is then left out.
        if (!f.open(QIODevice::ReadOnly)) continue;
        const QByteArray stat = f.readAll();
        // The process name stands in parentheses and may itself hold spaces or parentheses, so
        // fields are counted from the last one. For "812 (a b) S 640 ..." the text after ") " is
        // "S 640 ...", and its field 1 is the parent, 640.
        const auto close = stat.lastIndexOf(')');
        if (close < 0) continue;
        children.emplace(stat.mid(close + 2).split(' ').value(1).toLongLong(), pid);
    }
    // The root is in the result even if /proc no longer lists it.
    std::set<qint64> tree{root};
    std::vector<qint64> todo{root};
    while (!todo.empty()) {
        const qint64 pid = todo.back();
        todo.pop_back();
        for (auto [it, end] = children.equal_range(pid); it != end; ++it) {
            // Only a pid that is new to the set is queued, so the walk ends even if the parent
            // links, read one after another from a changing table, formed a loop.
            if (tree.insert(it->second).second) todo.push_back(it->second);
        }
    }
    return tree;
}

// Tells the kinds apart by the command line: the main process has no `--type=` switch, while child
// processes carry one. The order matters, as the service names are looked for only after the
// renderer and GPU types are ruled out. A process whose command line can't be opened counts as
// "other", so its time still enters the sum.
std::string processKind(qint64 pid) {
    QFile f(QStringLiteral("/proc/%1/cmdline").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) return "other";
    const QByteArray cmdline = f.readAll();
    if (!cmdline.contains("--type=")) return "browser";
    if (cmdline.contains("--type=renderer")) return "renderer";
    if (cmdline.contains("--type=gpu-process")) return "gpu";
    if (cmdline.contains("video_capture")) return "capture";
    if (cmdline.contains("network.mojom")) return "network";
    if (cmdline.contains("audio.mojom")) return "audio";
    return "other";
}

// CPU seconds used so far by each process of the tree, keyed by pid so that two snapshots can be
// subtracted process by process. A negative reading leaves the process out instead of lowering the
// total.
std::map<qint64, double> treeCpu(qint64 root) {
    std::map<qint64, double> cpu;
    for (qint64 pid : processTree(root)) {
        const double seconds = orvanta::bench::processCpuSeconds(pid);
        if (seconds >= 0) cpu[pid] = seconds;
    }
    return cpu;
}

// Our receiving end of one of the browser's connections.
struct Viewer {
    std::unique_ptr<PeerConnection> pc;
    // Null until the connection's track signal delivers a video track; the connect wait tests for
    // that.
    std::shared_ptr<MediaStreamTrack> video;
};

// Running totals since the connection began, frames first and video bytes second; a rate needs the
// difference of two calls. Frames come from the track's frame hub and stay 0 while there is no
// video track. Bytes come from the connection's statistics, where the kind check keeps the sound
// stream out.
std::pair<quint64, double> receivedBy(Viewer& v) {
    quint64 frames = 0;
    double bytes = 0;
    auto track = std::dynamic_pointer_cast<gst::GstMediaTrack>(v.video);
    if (track && track->frameHub()) frames = track->frameHub()->framesSeen();
    for (const StatsReport& report : runTask(v.pc->getStats())) {
        if (report.type == QLatin1String("inbound-rtp") &&
            report.values.value(QStringLiteral("kind")).toString() == QLatin1String("video")) {
            bytes += report.values.value(QStringLiteral("bytesReceived")).toDouble();
        }
    }
    return {frames, bytes};
}

// A returned value is the reason for failure and nullopt means Chromium was found. `chromium` is
// set in both cases, from the environment variable if it is present. A bare name is searched for
// in PATH, and a path to an existing file is accepted too.
std::optional<QString> missingChromium(QString& chromium) {
    chromium = qEnvironmentVariable("ORVANTA_CHROMIUM", QStringLiteral("chromium"));
    if (QStandardPaths::findExecutable(chromium).isEmpty() && !QFile::exists(chromium)) {
        return QStringLiteral("no Chromium (%1) on this machine: the browser's figures are missing").arg(chromium);
    }
    return std::nullopt;
}

// The browser's CPU per process kind over a window of real time, added to `figures`.
struct TreeWindow {
    // The snapshot is taken in the initializer and the clock starts in the constructor's body, so
    // the time spent reading /proc at the start is not part of the window.
    std::map<qint64, double> before;
    QElapsedTimer wall;
    explicit TreeWindow(qint64 root) : before(treeCpu(root)) { wall.start(); }
    // Call it while the browser still runs, since the second snapshot reads its live processes,
    // and with the same root pid as the constructor. It adds to `figures`, so these must start at
    // zero. The returned length is what callers divide the received video by, which puts CPU and
    // video on the same time base.
    double finish(qint64 root, AnchorFigures& figures) {
        const auto after = treeCpu(root);
        const double seconds = wall.elapsed() / 1000.0;
        for (const auto& [pid, cpu] : after) {
            const auto it = before.find(pid);
            // A process that started during the window has no earlier reading and counts from
            // zero. Going from 2.0 to 3.5 CPU seconds in a 10 s window gives 1.5 * 1000 / 10 = 150
            // ms per second.
            const double ms = (cpu - (it == before.end() ? 0.0 : it->second)) * 1000.0 / seconds;
            figures.cpuMsPerS[processKind(pid)] += ms;
            figures.totalMsPerS += ms;
        }
        return seconds;
    }
};

}  // namespace

// Our engine is the offering side here: it opens the captures, offers each connection to the page
// and reads the result from the page's periodic reports. `why` is written only on failure. Each
// return after the browser's launch goes through `finish`.
std::optional<AnchorFigures> measureChromiumViewer(int cameras, int windowMs, QString& why) {
    QString chromium;
    if (auto missing = missingChromium(chromium)) {
        why = *missing;
        return std::nullopt;
    }
    MediaSettings settings = test::loopbackSettings();
    auto engine = createMediaEngine(settings);
    const CaptureConstraints constraints{AudioConstraints{},
                                         VideoConstraints::sized(1280, 720, 24)};
    std::vector<std::shared_ptr<MediaStream>> streams;
    std::vector<std::unique_ptr<PeerConnection>> pcs;
    Relay relay(kViewerPage);
    // Holds the latest report alone; the page sends running totals, so a newer one replaces the
    // older without loss.
    QJsonObject report;
    QList<QJsonObject> answers;
    // Set before the browser starts, because the relay drops a posted message when no handler is
    // installed.
    relay.fromBrowser = [&](const QJsonObject& m) {
        const QString type = m.value("type").toString();
        const int index = m.value("pc").toInt();
        if (type == "report") {
            report = m;
        } else if (type == "answer") {
            // Applying an answer runs a task to its end, which must not happen inside the relay's
            // socket callback, so it waits here for the predicate below.
            answers.append(m);
        } else if (type == "candidate" && index >= 0 && std::size_t(index) < pcs.size()) {
            // Candidates skip that queue and may reach the connection before its answer is
            // applied.
            pcs[std::size_t(index)]->addCandidate(
                {m.value("candidate").toString(), m.value("sdpMid").toString(), m.value("sdpMLineIndex").toInt()});
        }
    };
    // The local description is set before the offer is queued, so candidates may enter the relay's
    // outbox ahead of their offer. The page copes by keeping early candidates per connection until
    // the remote description is there.
    auto offer = [&](int index) -> QCoro::Task<> {
        PeerConnection& pc = *pcs[std::size_t(index)];
        auto offering = pc.createOffer();
        const SessionDescription made = co_await std::move(offering);
        auto setting = pc.setLocalDescription(made);
        co_await std::move(setting);
        relay.toBrowser({{"type", "offer"}, {"pc", index}, {"sdp", made.sdp}});
    };
    for (int i = 0; i < cameras; ++i) {
        streams.push_back(runTask(engine->getUserMedia(constraints)));
        pcs.push_back(engine->createPeerConnection(PeerConnectionConfig{}));
        // Tracks are added before the offer is made, so that the offer describes both picture and
        // sound.
        for (const auto& t : streams.back()->tracks()) pcs.back()->addTrack(t, {streams.back()->id()});
        QObject::connect(pcs.back().get(), &PeerConnection::iceCandidate, [&relay, i](const IceCandidate& c) {
            relay.toBrowser({{"type", "candidate"}, {"pc", i}, {"candidate", c.candidate},
                             {"sdpMid", c.sdpMid.value_or(QString())}, {"sdpMLineIndex", c.sdpMLineIndex.value_or(0)}});
        });
    }

    // Declared before the process, so it is destroyed after it and the profile directory outlives
    // the browser that uses it.
    QTemporaryDir profile;
    QProcess browser;
    browser.setProcessChannelMode(QProcess::MergedChannels);
    browser.start(chromium, headlessChromiumArguments(profile.path(),
                                                      QStringLiteral("http://127.0.0.1:%1/").arg(relay.port())));
    auto finish = [&] {
        browser.kill();
        browser.waitForFinished(5000);
        for (auto& pc : pcs) runTask(pc->close());
        for (auto& stream : streams) stream->dispose();
    };
    if (!browser.waitForStarted(10000)) {
        why = QStringLiteral("Chromium (%1) did not start").arg(chromium);
        finish();
        return std::nullopt;
    }
    // The page may not have loaded yet; the offers stay in the relay's outbox until its first
    // poll.
    for (int i = 0; i < cameras; ++i) runTask(offer(i));
    // The page keys its figures by connection index, which JSON turns into a string. A missing
    // report or entry reads as 0, the same as nothing decoded yet.
    auto decoded = [&](int i, const char* key) {
        return report.value(QLatin1String(key)).toObject().value(QString::number(i)).toDouble();
    };
    const bool connected = waitUntil(
        [&] {
            // The predicate does work as well as test: each pass first applies the answers that
            // have come in since the last one.
            while (!answers.isEmpty()) {
                const QJsonObject m = answers.takeFirst();
                const int index = m.value("pc").toInt();
                if (index >= 0 && index < cameras) {
                    runTask(pcs[std::size_t(index)]->setRemoteDescription({m.value("sdp").toString(), "answer"}));
                }
            }
            // An answer alone is not enough; the page must have decoded a frame from every camera,
            // which proves the whole path.
            for (int i = 0; i < cameras; ++i) {
                if (decoded(i, "frames") <= 0) return false;
            }
            return true;
        },
        60000);
    if (!connected) {
        why = QStringLiteral("Chromium did not show every camera within 60 s");
        finish();
        return std::nullopt;
    }
    waitRealTime(3000);
    AnchorFigures figures;
    std::vector<std::pair<double, double>> before;
    // The page reports every 500 ms, so this reading and the one after the window are each a
    // little old. The window should be long compared with that interval.
    for (int i = 0; i < cameras; ++i) before.emplace_back(decoded(i, "frames"), decoded(i, "bytes"));
    TreeWindow window(browser.processId());
    waitRealTime(windowMs);
    const double seconds = window.finish(browser.processId(), figures);
    for (int i = 0; i < cameras; ++i) {
        // From 100 to 340 frames in 10 s is 24 frames/s, and 3,000,000 more bytes are 3,000,000 *
        // 8 / 1000 / 10 = 2400 kbit/s.
        figures.received.emplace_back((decoded(i, "frames") - before[std::size_t(i)].first) / seconds,
                                      (decoded(i, "bytes") - before[std::size_t(i)].second) * 8.0 / 1000.0 / seconds);
    }
    finish();
    return figures;
}

// The roles are reversed here: the page opens the fake camera and offers one connection per tier,
// and our engine answers and counts what it receives. Entry i of `tiers`, of the viewers and of
// `received` belong to the same connection.
std::optional<AnchorFigures> measureChromiumSenders(const std::vector<AnchorTier>& tiers, int windowMs,
                                                    QString& why) {
    QString chromium;
    if (auto missing = missingChromium(chromium)) {
        why = *missing;
        return std::nullopt;
    }
    auto engine = createMediaEngine(test::loopbackSettings());
    // Sized once and not resized afterwards, because the signal handlers keep a reference to it
    // and an index.
    std::vector<Viewer> viewers(tiers.size());
    AnchorFigures figures;
    Relay relay(kAnchorPage);

    // `sdp` is taken by value, so the coroutine owns its text across the suspensions. The steps
    // must keep this order: an answer can only be created once the remote offer is applied.
    auto answer = [&](int index, QString sdp) -> QCoro::Task<> {
        PeerConnection& pc = *viewers[std::size_t(index)].pc;
        auto applying = pc.setRemoteDescription({sdp, QStringLiteral("offer")});
        co_await std::move(applying);
        auto answering = pc.createAnswer();
        const SessionDescription made = co_await std::move(answering);
        auto setting = pc.setLocalDescription(made);
        co_await std::move(setting);
        relay.toBrowser({{"type", "answer"}, {"pc", index}, {"sdp", made.sdp}});
    };
    for (std::size_t i = 0; i < viewers.size(); ++i) {
        viewers[i].pc = engine->createPeerConnection(PeerConnectionConfig{});
        const int index = int(i);
        QObject::connect(viewers[i].pc.get(), &PeerConnection::iceCandidate, [&relay, index](const IceCandidate& c) {
            relay.toBrowser({{"type", "candidate"}, {"pc", index}, {"candidate", c.candidate},
                             {"sdpMid", c.sdpMid.value_or(QString())}, {"sdpMLineIndex", c.sdpMLineIndex.value_or(0)}});
        });
        // Connected before any offer is applied, so the track signal can't be missed. Sound tracks
        // are ignored, since the figures cover video alone.
        QObject::connect(viewers[i].pc.get(), &PeerConnection::track, [&viewers, i](const TrackEvent& e) {
            if (e.track->kind() == MediaStreamTrack::Kind::Video) viewers[i].video = e.track;
        });
    }
    QList<QJsonObject> offers;
    relay.fromBrowser = [&](const QJsonObject& m) {
        const QString type = m.value("type").toString();
        const int index = m.value("pc").toInt();
        if (type == "camera") {
            figures.camera = m.value("text").toString();
        } else if (type == "offer") {
            // Queued for the predicate below, as answering takes several asynchronous steps.
            offers.append(m);
        } else if (type == "candidate" && index >= 0 && std::size_t(index) < viewers.size()) {
            viewers[std::size_t(index)].pc->addCandidate(
                {m.value("candidate").toString(), m.value("sdpMid").toString(), m.value("sdpMLineIndex").toInt()});
        }
    };

    QStringList tierArgs;
    // The page splits this on commas and colons, in the order scale, bitrate, frame rate. A tier
    // with scale 2, bitrate 350000 and 15 fps becomes "2:350000:15".
    for (const AnchorTier& t : tiers) tierArgs << QStringLiteral("%1:%2:%3").arg(t.scale).arg(t.bitrate).arg(t.fps);
    QTemporaryDir profile;
    QProcess browser;
    browser.setProcessChannelMode(QProcess::MergedChannels);
    const QString url = QStringLiteral("http://127.0.0.1:%1/?tiers=%2").arg(relay.port()).arg(tierArgs.join(','));
    // The fake camera is set to 24 fps to match the rate the page asks for in getUserMedia.
    browser.start(chromium, headlessChromiumArguments(profile.path(), url, QStringLiteral("fps=24")));
    if (!browser.waitForStarted(10000)) {
        why = QStringLiteral("Chromium (%1) did not start").arg(chromium);
        return std::nullopt;
    }
    auto finish = [&] {
        browser.kill();
        browser.waitForFinished(5000);
        for (auto& v : viewers) runTask(v.pc->close());
    };
    // Offers are answered one at a time, outside the socket callback.
    const bool connected = waitUntil(
        [&] {
            while (!offers.isEmpty()) {
                const QJsonObject m = offers.takeFirst();
                const int index = m.value("pc").toInt();
                if (index >= 0 && std::size_t(index) < viewers.size()) runTask(answer(index, m.value("sdp").toString()));
            }
            // The track can exist before any picture has arrived, so both are checked: a video
            // track and at least one frame seen.
            for (auto& v : viewers) {
                if (!v.video || receivedBy(v).first == 0) return false;
            }
            return true;
        },
        60000);
    if (!connected) {
        why = QStringLiteral("Chromium did not send to every viewer within 60 s");
        finish();
        return std::nullopt;
    }
    waitRealTime(3000);  // settle: key frames, rate control

    std::vector<std::pair<quint64, double>> before;
    // Kept in viewer order, since the loop after the window pairs these readings by index.
    for (auto& v : viewers) before.push_back(receivedBy(v));
    // The tree starts at the browser's own pid, so the CPU our engine spends on receiving and
    // decoding in this process stays out of the figures.
    TreeWindow window(browser.processId());
    waitRealTime(windowMs);
    const double seconds = window.finish(browser.processId(), figures);
    for (std::size_t i = 0; i < viewers.size(); ++i) {
        const auto after = receivedBy(viewers[i]);
        // The frame counts are unsigned, so they are subtracted as running totals, later minus
        // earlier, before the conversion to double.
        figures.received.emplace_back(double(after.first - before[i].first) / seconds,
                                      (after.second - before[i].second) * 8.0 / 1000.0 / seconds);
    }
    // The browser is stopped only now, after both the CPU snapshot and the viewers' last readings
    // are taken.
    finish();
    return figures;
}

}  // namespace orvanta::rtc::bench
