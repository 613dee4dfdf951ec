/*
 * Reduces a message list to its type names in order, "?" standing for a missing type.
 */
#include "relay_fixture.h"

namespace orvanta::server::test {

std::vector<std::string> typesOf(const Json& messages) {
    std::vector<std::string> types;
    for (const auto& message : messages) types.push_back(message.value("type", "?"));
    return types;
}

}  // namespace orvanta::server::test
