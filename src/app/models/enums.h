#pragma once

#include <QString>

#include <array>
#include <optional>

namespace orvanta {

// Looks a name up in an enum's name table; none when it is not there (a name from a peer that
// this build does not know, which the caller must not mistake for one it does).
template <typename E, std::size_t N>
std::optional<E> enumFromName(const std::array<const char*, N>& names, const QString& name) {
    for (std::size_t i = 0; i < N; ++i) {
        if (name == QLatin1String(names[i])) return static_cast<E>(i);
    }
    return std::nullopt;
}

// Looks a name up in an enum's name table; `fallback` when it is not there.
template <typename E, std::size_t N>
E enumFromName(const std::array<const char*, N>& names, const QString& name, E fallback) {
    return enumFromName<E>(names, name).value_or(fallback);
}

template <typename E, std::size_t N>
QString enumName(const std::array<const char*, N>& names, E value) {
    return QLatin1String(names[static_cast<std::size_t>(value)]);
}

}  // namespace orvanta
