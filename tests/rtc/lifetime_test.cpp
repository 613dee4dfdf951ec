// Waits bound to their owner. A small owner shows the model case by case (deterministically,
// without GStreamer); then every wait of the real connection and track is cut short the same
// way when its owner closes or goes.

#include "loopback_link.h"

#include "rtc/gst/gst_media_engine.h"
#include "rtc/gst/gst_media_track.h"
#include "rtc/gst/lifetime.h"
#include "rtc/gst/pending_result.h"
#include "rtc/gst/video_capture.h"
#include "rtc/media_stream_track.h"
#include "rtc/rtc_error.h"
#include "support/coro_test.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>

namespace orvanta::rtc::test {
namespace {

using gst::Lifetime;
using gst::LifetimeToken;
using gst::PendingResult;
using orvanta::test::runTask;
using orvanta::test::waitUntil;

// What the owner's coroutine did, kept outside the owner so it can be read after the owner is
// gone.
struct Trace {
    int continued = 0;       // the owner's code after the await ran
    int framesDestroyed = 0;  // the coroutine's locals were destroyed (its frame is not leaked)
};

struct FrameLocal {
    Trace* trace;
    ~FrameLocal() { ++trace->framesDestroyed; }
};

class Owner {
public:
    explicit Owner(Trace& trace) : _trace(trace) {}
    LifetimeToken token() const { return _lifetime.token(); }
    void close() { _lifetime.end(QStringLiteral("Owner closed")); }

    QCoro::Task<int> fetch(PendingResult<int> pending) {
        FrameLocal local{&_trace};
        const int value = co_await pending;
        ++_trace.continued;  // reads the owner: must never run once it has gone
        co_return value + _offset;
    }

private:
    Trace& _trace;
    int _offset = 1;
    Lifetime _lifetime{QStringLiteral("Owner gone")};
};

struct Outcome {
    std::optional<int> value;
    QString error;
};

Outcome outcomeOf(QCoro::Task<int>& task) {
    EXPECT_TRUE(task.isReady()) << "the wait did not end";
    if (!task.isReady()) return {};
    try {
        return {runTask(std::move(task)), {}};
    } catch (const RtcError& e) {
        return {std::nullopt, QString::fromUtf8(e.what())};
    }
}

void drainEvents() {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

TEST(LifetimeTest, AWaitEndsWithItsOwnerAndNothingOfTheOwnerRunsAfterwards) {
    struct Case {
        const char* name;
        // Between starting the wait and looking at it: what happens to the result and the owner.
        std::function<void(std::unique_ptr<Owner>&, const PendingResult<int>&)> meanwhile;
        std::optional<int> value;
        const char* error;
        int continued;
    };
    const Case cases[] = {
        {"the result arrives", [](auto&, const auto& p) { p.resolve(41); }, 42, "", 1},
        {"the owner closes", [](auto& owner, const auto&) { owner->close(); }, std::nullopt, "Owner closed", 0},
        {"the owner is destroyed", [](auto& owner, const auto&) { owner.reset(); }, std::nullopt, "Owner gone", 0},
        // The race the model exists for: the reply is in, its resume is queued, and the owner
        // goes before the event loop gets to it.
        {"the result arrives, then the owner is destroyed before the resume runs",
         [](auto& owner, const auto& p) {
             p.resolve(41);
             owner.reset();
         },
         std::nullopt, "Owner gone", 0},
        {"the result arrives, then the owner closes before the resume runs",
         [](auto& owner, const auto& p) {
             p.resolve(41);
             owner->close();
         },
         std::nullopt, "Owner closed", 0},
        {"the owner goes, then a late result arrives",
         [](auto& owner, const auto& p) {
             owner.reset();
             p.resolve(41);
         },
         std::nullopt, "Owner gone", 0},
        {"the wait fails on its own", [](auto&, const auto& p) { p.fail(std::make_exception_ptr(RtcError("refused"))); },
         std::nullopt, "refused", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Trace trace;
        auto owner = std::make_unique<Owner>(trace);
        PendingResult<int> pending(owner->token(), QStringLiteral("fetch"), 0);
        auto task = owner->fetch(pending);
        EXPECT_FALSE(task.isReady());
        c.meanwhile(owner, pending);
        EXPECT_EQ(trace.continued, 0) << "never resumed from inside the settling code";
        drainEvents();
        const Outcome outcome = outcomeOf(task);
        EXPECT_EQ(outcome.value, c.value);
        EXPECT_EQ(outcome.error, QString::fromUtf8(c.error));
        EXPECT_EQ(trace.continued, c.continued);
        EXPECT_EQ(trace.framesDestroyed, 1);
    }
}

TEST(LifetimeTest, AWaitStartedAfterItsOwnerWentEndsAtOnce) {
    Trace trace;
    Owner owner(trace);
    owner.close();
    PendingResult<int> pending(owner.token(), QStringLiteral("fetch"), 0);
    auto task = owner.fetch(pending);
    const Outcome outcome = outcomeOf(task);
    EXPECT_EQ(outcome.error, QStringLiteral("Owner closed"));
    EXPECT_EQ(trace.continued, 0);
}

// A transport's calls end when it is replaced, and with the connection's reason when the
// connection goes first.
TEST(LifetimeTest, AChildLifetimeEndsOnItsOwnOrWithItsParent) {
    struct Case {
        const char* name;
        bool parentFirst;
        const char* error;
    };
    for (const Case c : {Case{"child replaced", false, "replaced"}, Case{"parent closed", true, "closed"}}) {
        SCOPED_TRACE(c.name);
        auto parent = std::make_unique<Lifetime>(QStringLiteral("closed"));
        auto child = std::make_unique<Lifetime>(QStringLiteral("replaced"), parent->token());
        PendingResult<int> pending(child->token(), QStringLiteral("call"), 0);
        c.parentFirst ? parent->end() : child->end();
        EXPECT_TRUE(child->ended());
        EXPECT_EQ(parent->ended(), c.parentFirst);
        EXPECT_TRUE(pending.settled());
        try {
            pending.await_resume();
            ADD_FAILURE() << "no error";
        } catch (const RtcError& e) {
            EXPECT_STREQ(e.what(), c.error);
        }
    }
}

TEST(LifetimeTest, AWaitWithoutAnAnswerEndsAtItsTimeOut) {
    Trace trace;
    Owner owner(trace);
    PendingResult<int> pending(owner.token(), QStringLiteral("fetch"), 30);
    auto task = owner.fetch(pending);
    ASSERT_TRUE(waitUntil([&] { return task.isReady(); }, 10000));
    EXPECT_EQ(outcomeOf(task).error, QStringLiteral("fetch timed out"));
    EXPECT_EQ(trace.continued, 0);
    pending.resolve(1);  // too late: changes nothing
    EXPECT_EQ(trace.continued, 0);
}

// The real owners. Each case brings a connection (or track) to a wait and leaves it there; the
// owner then closes or is destroyed, and the wait must end with the owner's reason at once.
class OwnerGoesTest : public ::testing::Test {
public:  // the cases below reach in through a reference to the fixture
    void SetUp() override {
        engine = std::make_unique<gst::GstMediaEngine>(loopbackSettings());
        pc = engine->createPeerConnection({});
        other = engine->createPeerConnection({});
    }
    void TearDown() override {
        if (pc) runTask(pc->close());
        runTask(other->close());
        for (const auto& s : streams) s->dispose();
        engine->waitForTeardown();
    }
    std::shared_ptr<MediaStream> open(const CaptureConstraints& constraints) {
        streams.push_back(runTask(engine->getUserMedia(constraints)));
        return streams.back();
    }
    // A description exchange with `other` up to (not including) the last step.
    SessionDescription remoteOffer() {
        auto mic = open(CaptureConstraints{AudioConstraints{}, std::nullopt});
        other->addTrack(mic->audioTracks().first(), {mic->id()});
        return runTask(other->createOffer());
    }
    SessionDescription ownOfferAndItsAnswer() {
        auto mic = open(CaptureConstraints{AudioConstraints{}, std::nullopt});
        pc->addTrack(mic->audioTracks().first(), {mic->id()});
        const auto offer = runTask(pc->createOffer());
        runTask(pc->setLocalDescription(offer));
        runTask(other->setRemoteDescription(offer));
        return runTask(other->createAnswer());
    }

    std::unique_ptr<gst::GstMediaEngine> engine;
    std::unique_ptr<PeerConnection> pc;
    std::unique_ptr<PeerConnection> other;
    std::vector<std::shared_ptr<MediaStream>> streams;
};

template <typename T>
QString errorOfTask(QCoro::Task<T> task) {
    try {
        runTask(std::move(task), 15000);
    } catch (const RtcError& e) {
        return QString::fromUtf8(e.what());
    } catch (const std::exception& e) {
        return QStringLiteral("not an RtcError: ") + QString::fromUtf8(e.what());
    }
    return QStringLiteral("no error");
}

TEST_F(OwnerGoesTest, EveryWaitOfAConnectionEndsWhenItClosesOrIsDestroyed) {
    struct Case {
        const char* name;
        std::function<QCoro::Task<>(OwnerGoesTest&)> start;  // leaves a wait pending
    };
    const Case cases[] = {
        {"createOffer waiting for webrtcbin",
         [](OwnerGoesTest& t) -> QCoro::Task<> { co_await t.pc->createOffer(); }},
        {"createOffer waiting for a sender whose media never flows",
         [](OwnerGoesTest& t) {
             // A capture that has stopped without its track ending feeds nothing, so the offer
             // keeps waiting for the sender's first packet.
             auto camera = t.open(CaptureConstraints{std::nullopt, VideoConstraints{}});
             std::dynamic_pointer_cast<gst::GstMediaTrack>(camera->videoTracks().first())->videoCapture()->stop();
             t.engine->waitForTeardown();
             t.pc->addTrack(camera->videoTracks().first(), {camera->id()});
             return [](OwnerGoesTest& t) -> QCoro::Task<> { co_await t.pc->createOffer(); }(t);
         }},
        {"createAnswer waiting for webrtcbin",
         [](OwnerGoesTest& t) {
             runTask(t.pc->setRemoteDescription(t.remoteOffer()));
             return [](OwnerGoesTest& t) -> QCoro::Task<> { co_await t.pc->createAnswer(); }(t);
         }},
        {"setRemoteDescription of an answer waiting for webrtcbin",
         [](OwnerGoesTest& t) { return t.pc->setRemoteDescription(t.ownOfferAndItsAnswer()); }},
        {"getStats waiting for webrtcbin",
         [](OwnerGoesTest& t) -> QCoro::Task<> { co_await t.pc->getStats(); }},
    };
    for (const bool destroy : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (destroy ? ", connection destroyed" : ", connection closed"));
            if (!pc) pc = engine->createPeerConnection({});
            auto task = c.start(*this);
            ASSERT_FALSE(task.isReady()) << "nothing was pending";
            const QString id = pc->id();
            const auto remoteBefore = pc->remoteDescription();
            int signals = 0;
            QObject scope;
            QObject::connect(pc.get(), &PeerConnection::signalingStateChanged, &scope, [&] { ++signals; });
            if (destroy) {
                pc.reset();
            } else {
                (void)pc->close();  // the close completes on its own; the wait must not need it
            }
            EXPECT_EQ(errorOfTask(std::move(task)), QStringLiteral("Peer connection closed"));
            if (!destroy) {
                // Nothing after the await ran: no state moved, no signal.
                EXPECT_EQ(pc->signalingState(), SignalingState::Closed);
                EXPECT_EQ(pc->remoteDescription().has_value(), remoteBefore.has_value());
                EXPECT_EQ(signals, 0);
                runTask(pc->close());
                pc.reset();
            }
            engine->waitForTeardown();
            EXPECT_EQ(engine->peerConnection(id), nullptr);
            // The other end starts afresh for the next case.
            runTask(other->close());
            other = engine->createPeerConnection({});
        }
    }
}

TEST_F(OwnerGoesTest, AFrameCaptureEndsWhenItsTrackIsDestroyed) {
    auto camera =
        runTask(engine->getUserMedia(CaptureConstraints{std::nullopt, VideoConstraints{}}));
    auto track = camera->videoTracks().first();
    ASSERT_TRUE(waitUntil([&] { return !track->frameSize().isEmpty(); }, 20000));
    auto task = track->captureFrame();
    ASSERT_FALSE(task.isReady());
    camera->removeTrack(track->id());
    camera.reset();
    track.reset();  // the last owner
    EXPECT_EQ(errorOfTask(std::move(task)), QStringLiteral("Media track closed"));
}

}  // namespace
}  // namespace orvanta::rtc::test
