// The synthetic script's grammar: what it reads, and that every refusal names the bad event.

#include "rtc/synthetic_script.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace orvanta::rtc::test {
namespace {

using Kind = SyntheticEvent::Kind;

// One event as the parser should store it. Scripts give times in seconds, these fields hold
// milliseconds, and the tables below fill them by position, so the field order matters.
struct Expected {
    Kind kind;
    qint64 fromMs;
    qint64 untilMs;
};

TEST(SyntheticScriptTest, ReadsEveryKindAsAWindowInMilliseconds) {
    const struct {
        const char* script;
        std::vector<Expected> events;
    } cases[] = {
        {"", {}},
        {"   ", {}},
        {"outage@20-30", {{Kind::VideoOutage, 20000, 30000}}},
        {" outage@0-1.5 , outage@2.25-4 ", {{Kind::VideoOutage, 0, 1500}, {Kind::VideoOutage, 2250, 4000}}},
        {"loud@40-45", {{Kind::LoudSound, 40000, 45000}}},
        {"motion@0.1-0.35", {{Kind::Motion, 100, 350}}},
        {"loud@40-45,motion@70-78,outage@90-95",
         {{Kind::LoudSound, 40000, 45000}, {Kind::Motion, 70000, 78000}, {Kind::VideoOutage, 90000, 95000}}},
        // Overlapping windows, of one kind and of several.
        {"loud@1-3,loud@2-4,motion@2.5-3.5", {{Kind::LoudSound, 1000, 3000}, {Kind::LoudSound, 2000, 4000},
                                               {Kind::Motion, 2500, 3500}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        const SyntheticScript script = SyntheticScript::parse(QString::fromUtf8(c.script));
        // This has to stop the test on a mismatch, because the loop below indexes the parsed
        // events by the expected count and would read past the end of a shorter list.
        ASSERT_EQ(script.events().size(), c.events.size());
        for (size_t i = 0; i < c.events.size(); ++i) {
            EXPECT_EQ(script.events()[i].kind, c.events[i].kind) << i;
            EXPECT_EQ(script.events()[i].fromMs, c.events[i].fromMs) << i;
            EXPECT_EQ(script.events()[i].untilMs, c.events[i].untilMs) << i;
        }
        // The validator must accept whatever the parser reads.
        EXPECT_NO_THROW(validateSyntheticScript(QString::fromUtf8(c.script)));
    }
}

// A window covers its start but not its end, and only its own kind.
TEST(SyntheticScriptTest, AWindowCoversItsStartButNotItsEnd) {
    // The two loud windows overlap from 34 to 36 s at the join, so loud holds without a gap from
    // 25000 up to 36000. At 30000 the first outage has just ended while motion starts.
    const SyntheticScript script =
        SyntheticScript::parse(QStringLiteral("outage@20-30,outage@40-41,loud@25-35,loud@34-36,motion@30-31.5"));
    const struct {
        qint64 ms;
        bool outage, loud, motion;
    } cases[] = {
        {0, false, false, false},      {19999, false, false, false}, {20000, true, false, false},
        {24999, true, false, false},   {25000, true, true, false},   {29999, true, true, false},
        {30000, false, true, true},    {31499, false, true, true},   {31500, false, true, false},
        {35500, false, true, false},   {36000, false, false, false}, {40500, true, false, false},
        {41000, false, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(script.activeAt(Kind::VideoOutage, c.ms), c.outage) << c.ms;
        EXPECT_EQ(script.activeAt(Kind::LoudSound, c.ms), c.loud) << c.ms;
        EXPECT_EQ(script.activeAt(Kind::Motion, c.ms), c.motion) << c.ms;
    }
}

// Windows that end at or before their start are refused, kind names are case-sensitive, and an
// empty item between commas is an error. The expected text includes the quotes, so " @3-4" must be
// reported trimmed, as "@3-4".
TEST(SyntheticScriptTest, RefusesWhatItCannotReadNamingTheEvent) {
    const struct {
        const char* script;
        const char* named;  // the event text the error must quote
    } cases[] = {
        {"outage@30-20", "\"outage@30-20\""},
        {"outage@20-20", "\"outage@20-20\""},
        {"outage@20", "\"outage@20\""},
        {"outage@-1-2", "\"outage@-1-2\""},
        {"outage@a-b", "\"outage@a-b\""},
        {"flicker@1-2", "\"flicker@1-2\""},
        {"outage", "\"outage\""},
        {"outage@1-2,,outage@3-4", "\"\""},
        {"outage@1-2, @3-4", "\"@3-4\""},
        {"loud@45-40", "\"loud@45-40\""},
        {"loud@5", "\"loud@5\""},
        {"loud@", "\"loud@\""},
        {"Loud@1-2", "\"Loud@1-2\""},
        {"motion@7-7", "\"motion@7-7\""},
        {"motion@1-2-3", "\"motion@1-2-3\""},
        {"motion@1.-2", "\"motion@1.-2\""},
        {"loud@1-2,motion 3-4", "\"motion 3-4\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        try {
            validateSyntheticScript(QString::fromUtf8(c.script));
            // Without this line an accepted script would pass unnoticed, since the check sits in
            // the handler. The failure is not fatal, so later rows still run.
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(c.named), std::string::npos) << e.what();
        }
    }
}

}  // namespace
}  // namespace orvanta::rtc::test
