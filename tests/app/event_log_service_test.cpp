/*
 * Drives EventLogService through add and load against an in-memory store and a hand-moved clock,
 * and compares both its event list and the JSON text it stores. Each test makes a service, runs
 * init() to load the stored text and then adds events. Since the store belongs to the fixture and
 * not to the service, text written before init() plays the part of an earlier run. Several tests
 * make the store's next writes fail to show that an error reaches the caller and that a damaged
 * log is not lost.
 */
#include "core/clock.h"
#include "core/errors.h"
#include "platform/preference_store.h"
#include "services/security/event_log_service.h"
#include "support/coro_test.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace orvanta;
using orvanta::test::runTask;
using OJson = nlohmann::ordered_json;

namespace {
constexpr qint64 kDay = 86'400'000;

// The opener captures this, so a service must not outlive the fixture. The clock starts at a fixed
// moment, which makes the stored times predictable.
class EventLogTest : public ::testing::Test {
protected:
    MemoryPreferenceStore store;
    ManualClock clock{1'734'000'000'000};
    PreferenceStoreOpener opener = [this]() -> PreferenceStore& { return store; };

    std::unique_ptr<EventLogService> makeLog() { return std::make_unique<EventLogService>(opener, clock); }
    // Needs a value under the key and throws if there is none or if it is not JSON. The ordered
    // JSON type keeps keys as they were written, so comparing dumps also compares key order.
    OJson stored() const {
        return OJson::parse(store.getString(EventLogService::kStoreKey).value().toStdString());
    }
    // Expected times pass through the formatter under test's own helper, so they hold in any time
    // zone; the ".500" check below pins the milliseconds separately.
    static QString at(qint64 ms) { return formatEventTime(QDateTime::fromMSecsSinceEpoch(ms)); }
};
}  // namespace

TEST_F(EventLogTest, AddPersistsInStoredFormAndListsNewestFirst) {
    auto log = makeLog();
    runTask(log->init());
    // The spy is attached after init(), so it counts the two adds and nothing from loading.
    QSignalSpy spy(log.get(), &Observable::changed);
    runTask(log->add(EventKind::connected, QStringLiteral("Nursery"), QStringLiteral("012345")));
    clock.advance(1500);
    runTask(log->add(EventKind::arming));
    EXPECT_EQ(spy.count(), 2);

    const auto events = log->events();
    ASSERT_EQ(events.size(), 2);
    EXPECT_EQ(events[0].kind, EventKind::arming);
    EXPECT_EQ(events[1].kind, EventKind::connected);

    // The stored array runs oldest first, the reverse of events(): "connected" is j[0] here but
    // events[1] above.
    const OJson j = stored();
    ASSERT_EQ(j.size(), 2u);
    // Key order and explicit nulls are part of the stored form.
    EXPECT_EQ(j[0].dump(), OJson({{"at", at(1'734'000'000'000).toStdString()},
                                  {"kind", "connected"},
                                  {"roomPin", "012345"},
                                  {"label", "Nursery"}})
                               .dump());
    EXPECT_EQ(j[1].dump(), R"({"at":")" + at(1'734'000'001'500).toStdString() +
                               R"(","kind":"arming","roomPin":null,"label":null})");
    EXPECT_EQ(at(1'734'000'001'500).right(4), QStringLiteral(".500"));

    // A snapshot does not follow later changes.
    runTask(log->add(EventKind::armed));
    EXPECT_EQ(events.size(), 2);
}

TEST_F(EventLogTest, KeepsAtMost200AndNothingOlderThanSevenDays) {
    auto log = makeLog();
    runTask(log->init());
    // Labels run from n0 to n200, one more than fits, so n0 is dropped and n1 becomes the oldest.
    for (int i = 0; i < 201; ++i) runTask(log->add(EventKind::sound, QStringLiteral("n%1").arg(i)));
    auto events = log->events();
    ASSERT_EQ(events.size(), 200);
    EXPECT_EQ(events.back().label, QStringLiteral("n1"));

    // Exactly seven days old stays; one millisecond more goes, at the next add.
    auto fresh = makeLog();
    // Must come before fresh->init(), which would otherwise load the 200 entries written above.
    store.remove(EventLogService::kStoreKey);
    runTask(fresh->init());
    runTask(fresh->add(EventKind::motion, QStringLiteral("old")));
    clock.advance(1);
    runTask(fresh->add(EventKind::motion, QStringLiteral("newer")));
    // With "old" added at T and "newer" at T+1 ms, this brings the clock to T plus exactly seven
    // days. The next single millisecond puts "old" over the limit and "newer" right on it, which
    // leaves "newer", "edge" and "last".
    clock.advance(7 * kDay - 1);
    EXPECT_EQ(fresh->events().size(), 2);  // expiry happens on the next change, not by itself
    runTask(fresh->add(EventKind::sound, QStringLiteral("edge")));
    EXPECT_EQ(fresh->events().size(), 3);  // "old" is exactly seven days old and stays
    clock.advance(1);
    runTask(fresh->add(EventKind::sound, QStringLiteral("last")));
    auto left = fresh->events();
    ASSERT_EQ(left.size(), 3);
    EXPECT_EQ(left.back().label, QStringLiteral("newer"));
}

// A log written by a later version may hold kinds this one does not know: they are left out,
// and the rest of the log loads.
TEST_F(EventLogTest, AKindThisVersionDoesNotKnowIsLeftOut) {
    // One second before the clock's time, so that no entry is dropped for its age. The same text
    // fills all three %1 places.
    const QString t = at(clock.nowMs() - 1000);
    store.setString(EventLogService::kStoreKey,
                    QStringLiteral(R"([{"at":"%1","kind":"sound","roomPin":"111111","label":"A"},)"
                                   R"({"at":"%1","kind":"somethingNew"},{"at":"%1","kind":"connected","label":"B"}])")
                        .arg(t));
    auto log = makeLog();
    runTask(log->init());
    const auto events = log->events();
    ASSERT_EQ(events.size(), 2);
    EXPECT_EQ(events[1].kind, EventKind::sound);
    EXPECT_EQ(events[1].roomPin, QStringLiteral("111111"));
    EXPECT_EQ(events[0].kind, EventKind::connected);
    EXPECT_EQ(events[0].label, QStringLiteral("B"));
}

TEST_F(EventLogTest, DamagedLogLoadsEmptyAndIsKeptAsideFromTheNextWrite) {
    const QString good = QStringLiteral(R"({"at":"%1","kind":"armed","roomPin":null,"label":null})")
                             .arg(at(clock.nowMs()));
    // One bad element spoils the whole log, even beside a good entry as in "[%1, 5]". A kind that
    // is a number counts as damage, unlike an unknown kind given as a string, which is just left
    // out.
    const std::vector<QString> damaged = {
        QStringLiteral("not json"),
        QStringLiteral(R"({"at":"x"})"),
        QStringLiteral("[%1, 5]").arg(good),
        QStringLiteral(R"([{"kind":"armed"}])"),
        QStringLiteral(R"([{"at":"yesterday","kind":"armed"}])"),
        QStringLiteral(R"([{"at":"2024-12-12T10:00:00.000","kind":"armed","label":7}])"),
        QStringLiteral(R"([{"at":"2024-12-12T10:00:00.000","kind":3}])"),
    };
    const QString aside = EventLogService::kStoreKey + QStringLiteral(".damaged");
    for (const auto& text : damaged) {
        SCOPED_TRACE(text.toStdString());
        store.setString(EventLogService::kStoreKey, text);
        auto log = makeLog();
        EXPECT_NO_THROW(runTask(log->init()));
        EXPECT_TRUE(log->events().isEmpty());
        // The next entry starts a new log; the damaged one stays where a person can look at it.
        runTask(log->add(EventKind::armed));
        EXPECT_EQ(stored().size(), 1u);
        // From the second round on, the aside key still holds the text of the round before, so
        // this also shows that a newer damaged log replaces it.
        EXPECT_EQ(store.getString(aside), text);
    }
}

TEST_F(EventLogTest, ADamagedLogThatCannotBeKeptAsideIsNeverWrittenOver) {
    const QString aside = EventLogService::kStoreKey + QStringLiteral(".damaged");
    struct Case {
        const char* name;
        int failedWritesAtStart;  // of the set-aside at init
        int failedWritesAtAdd;    // of the set-aside tried again by the first add
        bool added;
    };
    const Case cases[] = {
        {"kept aside at start", 0, 0, true},
        {"kept aside by the first add", 1, 0, true},
        {"still not kept aside: the add fails", 1, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this, a copy left by the previous case could pass for one made in this case.
        store.remove(aside);
        store.setString(EventLogService::kStoreKey, QStringLiteral("[{\"kind\":"));
        auto log = makeLog();
        // Set after the damaged text is stored and before init(), so that the failure hits the
        // set-aside and not the preparation.
        store.failNextWrites = c.failedWritesAtStart;
        EXPECT_NO_THROW(runTask(log->init())) << "the app starts normally";
        store.failNextWrites = c.failedWritesAtAdd;
        if (c.added) {
            runTask(log->add(EventKind::disarmed));
            EXPECT_EQ(store.getString(aside), QStringLiteral("[{\"kind\":"));
            EXPECT_EQ(stored().size(), 1u);
        } else {
            // With 1 and 1 both tries to set the log aside fail. The add must then give up before
            // it writes its own entry, or the only copy of the damaged text would be gone.
            EXPECT_THROW(runTask(log->add(EventKind::disarmed)), AppError);
            EXPECT_EQ(store.getString(EventLogService::kStoreKey), QStringLiteral("[{\"kind\":"));
        }
    }
}

TEST_F(EventLogTest, OldEntriesArePrunedAtStartAndMicrosecondTimesParse) {
    const QString text = QStringLiteral(
        R"([{"at":"%1","kind":"armed","roomPin":null,"label":null},)"
        R"({"at":"2023-01-05T10:00:00.123456","kind":"disarmed","roomPin":null,"label":null},)"
        R"({"at":"%2","kind":"disarmed","roomPin":null,"label":null}])")
                             .arg(at(clock.nowMs() - 8 * kDay), at(clock.nowMs()));
    store.setString(EventLogService::kStoreKey, text);
    auto log = makeLog();
    runTask(log->init());
    // This also proves that the time with six decimals was read: an unreadable time would have
    // made the whole log count as damaged and left no events at all.
    EXPECT_EQ(log->events().size(), 1);  // early 2023 lies far more than a week back
    // No add has run, so init() itself wrote the pruned log back.
    EXPECT_EQ(stored().size(), 1u);
}

TEST_F(EventLogTest, WriteFailureReachesTheCallerWithoutNotifying) {
    auto log = makeLog();
    runTask(log->init());
    QSignalSpy spy(log.get(), &Observable::changed);
    // Set after init() so that the failure meets the write of add(). Observers hear of a change
    // only once it is stored, hence no signal here.
    store.failNextWrites = 1;
    EXPECT_THROW(runTask(log->add(EventKind::armed)), AppError);
    EXPECT_EQ(spy.count(), 0);
}
