// The synthetic script's grammar: what it reads, and that every refusal names the bad event.

#include "rtc/synthetic_script.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace orvanta::rtc::test {
namespace {

TEST(SyntheticScriptTest, ReadsOutagesInMilliseconds) {
    const struct {
        const char* script;
        std::vector<std::pair<qint64, qint64>> outages;
    } cases[] = {
        {"", {}},
        {"   ", {}},
        {"outage@20-30", {{20000, 30000}}},
        {" outage@0-1.5 , outage@2.25-4 ", {{0, 1500}, {2250, 4000}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        const SyntheticScript script = SyntheticScript::parse(QString::fromUtf8(c.script));
        ASSERT_EQ(script.events().size(), c.outages.size());
        for (size_t i = 0; i < c.outages.size(); ++i) {
            EXPECT_EQ(script.events()[i].kind, SyntheticEvent::Kind::VideoOutage);
            EXPECT_EQ(script.events()[i].fromMs, c.outages[i].first);
            EXPECT_EQ(script.events()[i].untilMs, c.outages[i].second);
        }
        EXPECT_NO_THROW(validateSyntheticScript(QString::fromUtf8(c.script)));
    }
}

TEST(SyntheticScriptTest, OutageCoversItsStartButNotItsEnd) {
    const SyntheticScript script = SyntheticScript::parse(QStringLiteral("outage@20-30,outage@40-41"));
    for (const auto& [ms, out] : std::vector<std::pair<qint64, bool>>{
             {0, false}, {19999, false}, {20000, true}, {29999, true}, {30000, false}, {40500, true}, {41000, false}}) {
        EXPECT_EQ(script.videoOutageAt(ms), out) << ms;
    }
}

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
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        try {
            validateSyntheticScript(QString::fromUtf8(c.script));
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(c.named), std::string::npos) << e.what();
        }
    }
}

}  // namespace
}  // namespace orvanta::rtc::test
