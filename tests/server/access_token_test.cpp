// The access token check and the reading of the request target it relies on.
#include "access_token.h"

#include <gtest/gtest.h>

namespace orvanta::server::test {
namespace {

TEST(AccessTokenTest, MatchesOnlyTheExactToken) {
    AccessToken token("abc123def456ghi");
    EXPECT_TRUE(token.matches("abc123def456ghi"));
    // The wrong values are the empty string, one character short, one too many, another letter
    // case and a leading space, so a prefix match, a caseless comparison or trimming would each
    // fail here.
    for (const char* wrong : {"", "abc123def456gh", "abc123def456ghij", "ABC123DEF456GHI", " abc123def456ghi"}) {
        EXPECT_FALSE(token.matches(wrong)) << '"' << wrong << '"';
    }
}

TEST(AccessTokenTest, UsableTokensCanTravelUnescapedInAUrl) {
    EXPECT_TRUE(AccessToken::isUsable("abc123def456ghi"));
    EXPECT_TRUE(AccessToken::isUsable("A-b.c_d~9"));
    // Each of these would change or break inside a query: & ends the value, # starts the fragment,
    // and p%41 would be decoded to pA.
    for (const char* bad : {"", "has space", "a&b", "a#b", "p%41", "tok\n"}) {
        EXPECT_FALSE(AccessToken::isUsable(bad)) << bad;
    }
    // The letter a is allowed, so the length of 257 alone causes the refusal.
    EXPECT_FALSE(AccessToken::isUsable(std::string(257, 'a')));
}

TEST(QueryParameterTest, ReadsTheFirstValuePercentDecoded) {
    const struct {
        const char* target;
        std::optional<std::string> token;
    } cases[] = {
        {"/signal.php?token=abc", "abc"},
        {"/signal.php?x=1&token=abc&token=zzz", "abc"},
        {"/signal.php?token=a%62c", "abc"},
        {"/signal.php?token=", ""},
        {"/signal.php?token", ""},
        {"/signal.php?tokens=abc", std::nullopt},
        {"/signal.php?xtoken=abc", std::nullopt},
        {"/signal.php", std::nullopt},
        {"/signal.php?token=abc#frag", "abc"},
        {"/signal.php?token=ab%2", std::nullopt},
        {"/signal.php?token=ab%zz", std::nullopt},
    };
    // An empty string means the parameter is present without a value, nullopt that it is absent or
    // has a broken escape such as %2 or %zz. In a%62c, hex 62 is b, which gives abc.
    for (const auto& c : cases) EXPECT_EQ(queryParameter(c.target, "token"), c.token) << c.target;
    EXPECT_EQ(targetPath("/signal.php?token=abc"), "/signal.php");
    EXPECT_EQ(targetPath("/other"), "/other");
}

}  // namespace
}  // namespace orvanta::server::test
