// A table of names for an enum's values, read both ways: one shape for every enum the store, the
// report and the command line spell out.
#pragma once

#include <QString>
#include <QStringView>

#include <array>
#include <cstddef>
#include <optional>
#include <utility>

namespace server {

template<typename Enum, std::size_t N> using NameTable = std::array<std::pair<Enum, const char16_t *>, N>;

template<typename Enum, std::size_t N> [[nodiscard]] QString nameOf(const NameTable<Enum, N> &table, Enum value)
{
    for (const auto &[each, name] : table) {
        if (each == value)
            return QString::fromUtf16(name);
    }
    return {};
}

template<typename Enum, std::size_t N>
[[nodiscard]] std::optional<Enum> valueOf(const NameTable<Enum, N> &table, QStringView name)
{
    for (const auto &[value, each] : table) {
        if (name == QStringView(each))
            return value;
    }
    return std::nullopt;
}

} // namespace server
