#pragma once

#include <QString>

#include <stdexcept>
#include <string>

namespace orvanta {

// A failure whose what() is exactly the message the product shows or logs
// ("Signaling not connected", "max_cameras").
class AppError : public std::runtime_error {
public:
    explicit AppError(const QString& message) : std::runtime_error(message.toStdString()) {}
    explicit AppError(const std::string& message) : std::runtime_error(message) {}
    explicit AppError(const char* message) : std::runtime_error(message) {}

    QString message() const { return QString::fromUtf8(what()); }
};

// An operation called in a state that does not allow it. Its text form is "Bad state: " + message;
// message() gives the bare message.
class StateError : public AppError {
public:
    explicit StateError(const QString& message)
        : AppError(QStringLiteral("Bad state: ") + message), _bare(message) {}

    QString bareMessage() const { return _bare; }

private:
    QString _bare;
};

// The text of any exception, for logs and status strings.
QString errorText(const std::exception& e);
QString errorText(std::exception_ptr e);

}  // namespace orvanta
