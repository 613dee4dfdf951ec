// The connection's timed and ordered rules on their own, in milliseconds: the liveness watch
// fed with ticks, the remote-candidate gate, and how the transport tells packets apart.

#include "rtc/gst/liveness_watch.h"
#include "rtc/gst/packet_kind.h"
#include "rtc/gst/remote_candidate_gate.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace orvanta::rtc::test {
namespace {

using gst::LivenessWatch;
using gst::PacketCounts;
using Verdict = LivenessWatch::Verdict;

// Used for failure messages. The switch has no default, so the last return is reached only by a
// value outside the enumeration.
const char* name(Verdict v) {
    switch (v) {
    case Verdict::Alive: return "alive";
    case Verdict::Disconnected: return "disconnected";
    case Verdict::Failed: return "failed";
    }
    return "?";
}

// One call to the watch. The counts are running totals since the start of the case, not
// increments, and `expected` is read for Tick steps only.
struct Step {
    enum Action { Tick, Arm, Reset } action = Tick;
    qint64 ms = 0;
    PacketCounts counts;
    Verdict expected = Verdict::Alive;
};

// Steps of ticks every `everyMs` from `fromMs` to `toMs` (inclusive), with counts from `counts`
// (per tick: how much `any` and `media` grow), all expecting `expected`.
std::vector<Step> ticks(qint64 fromMs, qint64 toMs, qint64 everyMs, PacketCounts start, PacketCounts growth,
                        Verdict expected) {
    std::vector<Step> out;
    PacketCounts c = start;
    // The totals grow before the step is stored, so the first tick already shows one growth. From
    // 250 to 1250 every 250 with a growth of {1, 0} gives five steps, with `any` running from 1 to
    // 5. `everyMs` must be positive, or the loop never ends.
    for (qint64 t = fromMs; t <= toMs; t += everyMs) {
        c.any += growth.any;
        c.media += growth.media;
        out.push_back({Step::Tick, t, c, expected});
    }
    return out;
}

// Joins step lists in the order they are fed. The left list is taken by value, so the caller's own
// stays unchanged.
std::vector<Step> operator+(std::vector<Step> a, const std::vector<Step>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(LivenessWatchTest, JudgesWhatCountsForThePeer) {
    // The tests' times: disconnected after 1.5 s of silence, failed after 3 s.
    constexpr int kDisconnect = 1500, kFail = 3000;
    const PacketCounts zero{0, 0};
    const PacketCounts rtcpOnly{1, 0};   // per tick: a receiver report, no media
    const PacketCounts media{3, 2};      // per tick: RTP and reports
    struct Case {
        const char* name;
        bool expectsMedia;
        std::vector<Step> steps;
    };
    // Both limits are inclusive: 1499 ms of silence is still alive and 1500 is disconnected.
    // Silence runs from the last tick at which the relevant count grew. In the short pause, media
    // grows at 1000, so 2400 is 1400 ms of silence; it grows again at 2450, so 3900 is 1450 ms. In
    // the return after a disconnect, media grows at 2000, so 3400 is alive and 3500, 1500 ms
    // later, is disconnected. `any` keeps growing in these gaps and must not help.
    const Case cases[] = {
        {"media keeps arriving", true,
         std::vector<Step>{{Step::Arm, 0, zero}} + ticks(250, 20000, 250, zero, media, Verdict::Alive)},
        {"a peer that sends media but only its reports arrive", true,
         std::vector<Step>{{Step::Arm, 0, zero}} + ticks(250, 1250, 250, zero, rtcpOnly, Verdict::Alive) +
             std::vector<Step>{{Step::Tick, 1499, {6, 0}, Verdict::Alive},
                               {Step::Tick, 1500, {7, 0}, Verdict::Disconnected},
                               {Step::Tick, 2999, {8, 0}, Verdict::Disconnected},
                               {Step::Tick, 3000, {9, 0}, Verdict::Failed}}},
        {"a peer that sends no media stays alive on its reports", false,
         std::vector<Step>{{Step::Arm, 0, zero}} + ticks(250, 20000, 250, zero, rtcpOnly, Verdict::Alive)},
        {"a peer that sends nothing at all", false,
         {{Step::Arm, 0, zero},
          {Step::Tick, 1499, zero, Verdict::Alive},
          {Step::Tick, 1500, zero, Verdict::Disconnected},
          {Step::Tick, 3000, zero, Verdict::Failed}}},
        {"a pause shorter than the disconnect time", true,
         {{Step::Arm, 0, zero},
          {Step::Tick, 1000, {4, 2}, Verdict::Alive},
          {Step::Tick, 2400, {5, 2}, Verdict::Alive},
          {Step::Tick, 2450, {7, 4}, Verdict::Alive},
          {Step::Tick, 3900, {8, 4}, Verdict::Alive}}},
        {"media back after a disconnect", true,
         {{Step::Arm, 0, zero},
          {Step::Tick, 1600, {2, 0}, Verdict::Disconnected},
          {Step::Tick, 2000, {5, 2}, Verdict::Alive},
          {Step::Tick, 3400, {6, 2}, Verdict::Alive},
          {Step::Tick, 3500, {7, 2}, Verdict::Disconnected}}},
        {"failed stays failed until a new transport", true,
         {{Step::Arm, 0, zero},
          {Step::Tick, 3000, zero, Verdict::Failed},
          {Step::Tick, 3250, {9, 9}, Verdict::Failed},
          {Step::Reset, 3300, zero},
          {Step::Tick, 10000, zero, Verdict::Alive},  // not armed: nothing judged
          {Step::Arm, 10000, zero},
          {Step::Tick, 11000, {3, 2}, Verdict::Alive}}},
        {"silence counts from the moment the transport connected", true,
         {{Step::Tick, 60000, zero, Verdict::Alive},
          {Step::Arm, 100000, {50, 40}},
          {Step::Tick, 101499, {51, 40}, Verdict::Alive},
          {Step::Tick, 101500, {52, 40}, Verdict::Disconnected}}},
        {"ticks far apart judge by time, not by count", true,
         {{Step::Arm, 0, zero}, {Step::Tick, 5000, {1, 0}, Verdict::Failed}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new watch for each case, since Failed is sticky and would leak into the next one.
        LivenessWatch watch(kDisconnect, kFail);
        watch.setExpectsMedia(c.expectsMedia);
        for (const Step& step : c.steps) {
            // `continue` moves on to the next step of the outer loop, so arming and resetting are
            // not judged; `break` only leaves the switch and leads to the tick below.
            switch (step.action) {
            case Step::Arm: watch.arm(step.ms, step.counts); continue;
            case Step::Reset: watch.reset(); continue;
            case Step::Tick: break;
            }
            const Verdict got = watch.tick(step.ms, step.counts);
            // Stops at the first mismatch, because each later verdict builds on the state the
            // earlier ticks left behind.
            ASSERT_EQ(got, step.expected) << "at " << step.ms << " ms: " << name(got) << ", expected " << name(step.expected);
            EXPECT_EQ(watch.verdict(), got);
        }
    }
}

// The remote description can arrive (or be learnt to send media) after the watch was armed:
// from then on only media counts.
TEST(LivenessWatchTest, LearningThatThePeerSendsMediaChangesWhatCounts) {
    LivenessWatch watch(1500, 3000);
    watch.arm(0, {0, 0});
    EXPECT_EQ(watch.tick(1000, {5, 0}), Verdict::Alive);
    // Media has been at 0 since arming, yet silence is measured from the tick at 1000, when the
    // reports still counted, and not from 0. That makes 2000 only 1000 ms of silence and 2500
    // exactly 1500. Counting from arming would already disconnect at 2000.
    watch.setExpectsMedia(true);
    EXPECT_EQ(watch.tick(2000, {9, 0}), Verdict::Alive) << "1 s of media silence so far";
    EXPECT_EQ(watch.tick(2500, {12, 0}), Verdict::Disconnected);
    EXPECT_EQ(watch.silentFor(2500), 1500);
}

TEST(PacketKindTest, FirstBytesTellWhatArrived) {
    struct Case {
        std::vector<std::uint8_t> bytes;
        gst::PacketKind kind;
        // What isMediaProgress() must say for this kind. DTLS counts as progress along with RTP,
        // while STUN and RTCP do not, so connectivity checks and reports alone never pass for
        // progress.
        bool progress;
    };
    // RTP and RTCP can share their first byte, so the second one decides. 0xe0 is 224, the marker
    // bit (128) plus type 96, and must stay RTP, while 0xc8 is 200 and RTCP. That is why a lone
    // 0x80 can't be classified and falls to Other.
    const Case cases[] = {
        {{}, gst::PacketKind::Other, false},
        {{0x00, 0x01}, gst::PacketKind::Stun, false},             // binding request
        {{0x16, 0xfe}, gst::PacketKind::Dtls, true},              // handshake record
        {{0x17, 0xfe}, gst::PacketKind::Dtls, true},              // application data
        {{0x80, 0x60}, gst::PacketKind::Rtp, true},               // payload type 96
        {{0x80, 0xe0}, gst::PacketKind::Rtp, true},               // marker bit + 96
        {{0x80, 0x6f}, gst::PacketKind::Rtp, true},               // 111 (Opus)
        {{0x80, 0xc8}, gst::PacketKind::Rtcp, false},             // sender report (200)
        {{0x81, 0xc9}, gst::PacketKind::Rtcp, false},             // receiver report (201)
        {{0x8f, 0xcd}, gst::PacketKind::Rtcp, false},             // feedback (205)
        {{0x80}, gst::PacketKind::Other, false},                  // truncated
        {{0xff, 0x00, 0x00, 0x00}, gst::PacketKind::Other, false},  // our restart nudge
    };
    for (const Case& c : cases) {
        // The empty case passes a size of zero, possibly with a null pointer, so the size has to
        // be checked before a byte is read.
        const gst::PacketKind kind = gst::packetKind(c.bytes.data(), c.bytes.size());
        // The cast prints the byte as a number instead of a character; -1 stands for the empty
        // packet, which has no first byte to index.
        EXPECT_EQ(kind, c.kind) << (c.bytes.empty() ? -1 : int(c.bytes[0]));
        EXPECT_EQ(gst::isMediaProgress(kind), c.progress);
    }
}

TEST(RemoteCandidateGateTest, CandidatesWaitForBothDescriptions) {
    // Events: 'L' local description applied, 'R' remote applied, a digit: candidate n arrives.
    // After each event, the candidates the gate hands to the transport.
    struct Case {
        const char* name;
        const char* events;
        std::vector<std::string> released;
        qsizetype heldAtEnd;
    };
    // In "L12R3" the gate is shut after L, so 1 and 2 are held and nothing comes out; R opens it
    // and releases "12" together, in order of arrival; 3 then passes straight through. In "R1R2"
    // the second R doesn't replace the missing local description, so both candidates stay held.
    const Case cases[] = {
        {"offerer: local offer, candidates, then the answer", "L12R3", {"", "", "", "12", "3"}, 0},
        {"answerer: candidates before the offer is applied, then the answer", "1R2L3", {"", "", "", "12", "3"}, 0},
        {"renegotiation keeps an open gate open", "LR1LR2", {"", "", "1", "", "", "2"}, 0},
        {"one description is not enough", "R1R2", {"", "", "", ""}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gst::RemoteCandidateGate gate;
        const std::string events = c.events;
        // Each event needs its own entry in `released`, which is indexed by event below; a table
        // row of the wrong length stops here.
        ASSERT_EQ(events.size(), c.released.size());
        for (size_t i = 0; i < events.size(); ++i) {
            QList<IceCandidate> out;
            if (events[i] == 'L') {
                out = gate.localDescriptionApplied();
            } else if (events[i] == 'R') {
                out = gate.remoteDescriptionApplied();
            } else {
                // The candidate's text is just its digit. The length of 1 is needed, since the
                // pointer leads into the rest of the event string.
                out = gate.add(IceCandidate{QString::fromLatin1(&events[i], 1), std::nullopt, 0});
            }
            // Joining the digits checks both which candidates came out and their order.
            std::string got;
            for (const IceCandidate& candidate : out) got += candidate.candidate.toStdString();
            EXPECT_EQ(got, c.released[i]) << "after event " << i << " '" << events[i] << "'";
        }
        EXPECT_EQ(gate.held(), c.heldAtEnd);
        // This equality holds for the cases above, where the one gate left shut is holding
        // candidates. A shut gate that has received none would also hold zero, so a new case of
        // that sort needs its own expectation.
        EXPECT_EQ(gate.isOpen(), c.heldAtEnd == 0);
    }
}

}  // namespace
}  // namespace orvanta::rtc::test
