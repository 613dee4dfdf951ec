#pragma once

#include <QString>

#include <array>

namespace orvanta {

// Looks a name up in an enum's name table; `fallback` when it is not there.
template <typename E, std::size_t N>
E enumFromName(const std::array<const char*, N>& names, const QString& name, E fallback) {
    for (std::size_t i = 0; i < N; ++i) {
        if (name == QLatin1String(names[i])) return static_cast<E>(i);
    }
    return fallback;
}

template <typename E, std::size_t N>
QString enumName(const std::array<const char*, N>& names, E value) {
    return QLatin1String(names[static_cast<std::size_t>(value)]);
}

}  // namespace orvanta
