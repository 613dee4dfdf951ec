#pragma once

#include <chrono>
#include <cstddef>

namespace orvanta::server {

// Every bound that keeps one machine alive under abuse. The defaults fit a household deployment
// (a camera, a few viewers) and a public server of some ten thousand rooms.
struct RelayLimits {
    // Held polls are answered empty after this long; clients give up after 25 s.
    std::chrono::milliseconds pollHold{20000};
    // A station that has neither polled nor held a poll for this long is treated as gone.
    std::chrono::milliseconds peerTimeout{45000};

    std::size_t maxBodyBytes = 64 * 1024;     // one request body
    std::size_t maxMessageBytes = 48 * 1024;  // one relayed message (an SDP offer is ~5-15 KB)
    std::size_t maxPeersPerRoom = 10;
    std::size_t maxQueuedPerPeer = 256;
    std::size_t maxQueuedBytesPerPeer = 1024 * 1024;
    std::size_t maxQueuedBytesTotal = 256 * 1024 * 1024;
    std::size_t maxRooms = 10000;
    std::size_t maxMessagesPerPoll = 64;  // the rest waits for the next poll

    // Joins that put a peer into a room it is not in yet, per client address (IPv4 address or
    // IPv6 /64): a burst, then one more per interval. An interval of 0 turns the limit off.
    std::size_t joinBurst = 10;
    std::chrono::milliseconds joinInterval{30000};
    // The armed-state and alert actions, per client address.
    std::size_t pushBurst = 30;
    std::chrono::milliseconds pushInterval{5000};
    // Addresses remembered by each limiter; beyond, unknown addresses are refused until
    // remembered ones have refilled.
    std::size_t maxTrackedAddresses = 100000;

    std::size_t maxArmedRooms = 20000;
    std::size_t maxDevicesPerRoom = 8;
    std::size_t maxDeviceTokenBytes = 512;
    // An armed room nobody has asked about, armed or alerted for this long is forgotten.
    std::chrono::hours armedIdleTtl{24 * 7};
};

}  // namespace orvanta::server
