#pragma once

// A home network of its own for the tests of this program: the program moves into a private
// network namespace (loopback with multicast, nothing else), starts a system bus of its own and
// an Avahi daemon on it, and points every D-Bus client at that bus (this process and the station
// processes it starts). Cameras announce themselves and viewers find them there exactly as on a
// household's LAN, and nothing reaches the machine's own network or Avahi.
//
// Needs root (a network namespace), dbus-daemon and avahi-daemon (scripts/setup.sh installs
// them). Set up once, before the first test, by the environment registered in home_network.cpp;
// a test calls requireHomeNetwork() and is skipped, with the reason, where it cannot run.

#include <QProcessEnvironment>
#include <QString>

#include <optional>

namespace orvanta::test {

struct HomeNetwork {
    QString busAddress;  // the private system bus
    // Restarts the Avahi daemon (as an update or a crash would); false when it does not come back.
    bool restartAvahi();
    // Stops it; startAvahi() brings it back.
    void stopAvahi();
    bool startAvahi();
};

// The network, or nothing when this machine cannot give one (unavailableReason() says why).
HomeNetwork* homeNetwork();
QString homeNetworkUnavailableReason();

}  // namespace orvanta::test

// Skips the calling test when there is no home network.
#define REQUIRE_HOME_NETWORK()                                                             \
    do {                                                                                   \
        if (!::orvanta::test::homeNetwork())                                               \
            GTEST_SKIP() << ::orvanta::test::homeNetworkUnavailableReason().toStdString(); \
    } while (false)
