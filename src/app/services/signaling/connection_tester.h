#pragma once

#include "core/lifetime.h"
#include "services/signaling/signaling_failure.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace orvanta {

class Clock;

// "Test connection" of the settings: asks a signaling server once, as a station's health check
// does, and says what is wrong, in the kinds the pairing screen uses too.
class ConnectionTester {
public:
    static constexpr qint64 kTimeoutMs = 10'000;

    struct Outcome {
        enum class Result { works, badAddress, failed };
        Result result = Result::failed;
        SignalingFailure failure = SignalingFailure::other;  // when failed
        QString host;                                        // the server as texts name it
        QString detail;  // the transport's or the server's own words, for the log
    };

    explicit ConnectionTester(Clock& clock);
    ~ConnectionTester();
    ConnectionTester(const ConnectionTester&) = delete;
    ConnectionTester& operator=(const ConnectionTester&) = delete;

    // `address` as the user typed it (signalingBaseFromTyped), `token` the access token. Never
    // fails: every outcome is an Outcome. Ends with OwnerGone when the tester goes first.
    QCoro::Task<Outcome> test(QString address, QString token);

private:
    Clock& _clock;
    std::unique_ptr<QNetworkAccessManager> _client;
    Lifetime _lifetime;
};

}  // namespace orvanta
