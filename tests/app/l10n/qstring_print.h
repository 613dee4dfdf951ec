#pragma once

#include <QString>

#include <ostream>

// Lets GoogleTest show a QString as readable UTF-8 in failure messages instead of a byte dump;
// found by argument-dependent lookup, so it must live in QString's (the global) namespace.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}
