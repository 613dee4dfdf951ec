// What the server's log lines may show.
#include "server_log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvanta::server::test {
namespace {

TEST(ServerLogTest, MasksRoomsAndPeersAndQuotesClientText) {
    EXPECT_EQ(maskRoom("482915"), "****15");
    EXPECT_EQ(maskPeer("k3f9a0b1c2"), "k3f*******");
    EXPECT_EQ(quoted("Nursery\n2026-01-01 orvanta-signal info: forged"),
              "\"Nursery\\n2026-01-01 orvanta-signal info: forged\"");
    EXPECT_EQ(fingerprint("secret-token").size(), 8u);
    EXPECT_NE(fingerprint("secret-token"), fingerprint("secret-tokem"));
}

TEST(ServerLogTest, RepeatedRefusalsLogOncePerTopic) {
    // Topics remember their last line for 10 s, so each run of this test uses fresh ones.
    static int run = 0;
    const std::string flood = "test-flood-" + std::to_string(run);
    const std::string other = "test-other-" + std::to_string(run++);
    std::vector<std::string> lines;
    setLogSink([&](LogLevel, std::string_view line) { lines.emplace_back(line); });
    for (int i = 0; i < 5; ++i) logLineLimited(LogLevel::info, flood, "refused " + std::to_string(i));
    logLineLimited(LogLevel::info, other, "other");
    setLogSink(nullptr);
    EXPECT_EQ(lines, (std::vector<std::string>{"refused 0", "other"}));
}

}  // namespace
}  // namespace orvanta::server::test
