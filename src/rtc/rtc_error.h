#pragma once

#include <QString>

#include <stdexcept>

namespace orvanta::rtc {

// Every failure of the WebRTC layer: a refused description, a closed connection, a device that
// cannot be opened, a torch that does not exist. `what()` is a short English text for logs.
class RtcError : public std::runtime_error {
public:
    explicit RtcError(const QString& message) : std::runtime_error(message.toStdString()) {}
    explicit RtcError(const char* message) : std::runtime_error(message) {}
};

}  // namespace orvanta::rtc
