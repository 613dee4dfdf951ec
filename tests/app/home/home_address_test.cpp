// How a person types a camera's address at home, and the signaling endpoint it names.
#include "services/home/home_address.h"

#include <gtest/gtest.h>

namespace orvanta::test {
namespace {

TEST(HomeAddressTest, ReadsWhatAPersonTypesAndNothingElse) {
    struct Case {
        const char* text;
        std::optional<HomeAddress> address;  // as parse() reads it
        bool listen;                         // parseListen() reads it
    };
    const std::vector<Case> cases = {
        {"192.168.1.20:41234", HomeAddress{"192.168.1.20", 41234}, true},
        {"  nursery.local:8788 ", HomeAddress{"nursery.local", 8788}, true},
        {"[fd00::5]:80", HomeAddress{"fd00::5", 80}, true},
        {"0.0.0.0:0", std::nullopt, true},  // port 0: any free one, to listen on only
        {"Nursery", std::nullopt, false},   // a camera's name
        {"Baby room", std::nullopt, false},
        {"host:65536", std::nullopt, false},
        {"host:", std::nullopt, false},
        {"fd00::5:80", std::nullopt, false},  // an IPv6 address needs its brackets
        {"[nursery]:80", std::nullopt, false},
        {"http://host:80", std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto parsed = HomeAddress::parse(QString::fromUtf8(c.text));
        EXPECT_EQ(parsed, c.address);
        EXPECT_EQ(HomeAddress::parseListen(QString::fromUtf8(c.text)).has_value(), c.listen);
        if (parsed) {
            EXPECT_EQ(HomeAddress::parse(parsed->text()), parsed) << "text() reads back";
        }
    }
    EXPECT_EQ((HomeAddress{"fd00::5", 80}).text(), QStringLiteral("[fd00::5]:80"));
    EXPECT_EQ((HomeAddress{"fd00::5", 80}).signalingUrl(),
              QStringLiteral("http://[fd00::5]:80/signal.php"));
    EXPECT_EQ((HomeAddress{"192.168.1.20", 41234}).signalingUrl(),
              QStringLiteral("http://192.168.1.20:41234/signal.php"));
}

}  // namespace
}  // namespace orvanta::test
