#pragma once

#include <gtest/gtest.h>

namespace orvanta::server::test {

// The rooms and stations the server tests talk about.
class StationTest : public ::testing::Test {
protected:
    static constexpr const char* kRoom = "123456";
    static constexpr const char* kOtherRoom = "654321";
    static constexpr const char* kCamera = "cam0000001";
    static constexpr const char* kViewer = "viewer0001";
    static constexpr const char* kViewer2 = "viewer0002";
};

}  // namespace orvanta::server::test
