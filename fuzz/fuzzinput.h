// What every fuzz target shares: turning the fuzzer's bytes into text the way the program receives it,
// cutting that text into fields, and failing loudly when a property does not hold.
#pragma once

#include "common/codepage.h"

#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <type_traits>

namespace fuzz {

// Byte 0 holds flags; its lowest bit picks how the rest is read: 0 as the 8-bit code page (files and
// the gateway's replies arrive that way), 1 as UTF-16 little-endian (text typed into a box, where any
// character can appear, unpaired surrogates included). The other bits are the target's own.
struct Input {
    std::uint8_t flags = 0;
    QString text;
};

inline Input readInput(const std::uint8_t *data, std::size_t size)
{
    Input in;
    if (size == 0)
        return in;
    in.flags = data[0];
    const char *rest = reinterpret_cast<const char *>(data + 1);
    const qsizetype length = qsizetype(size - 1);
    if ((in.flags & 1) == 0) {
        in.text = common::fromCodePage(QByteArrayView(rest, length));
    } else {
        in.text.resize(length / 2);
        for (qsizetype i = 0; i < length / 2; ++i)
            in.text[i] = QChar(char16_t(std::uint8_t(rest[2 * i]) | (std::uint8_t(rest[2 * i + 1]) << 8)));
    }
    return in;
}

// The unit separator (U+001F) parts a text into fields; missing fields are empty. It never appears
// inside a field, a small price for seed files a person can write and read.
inline constexpr QChar fieldSeparator = QChar(0x1F);

inline QStringList fields(const QString &text, int count)
{
    QStringList parts = text.split(fieldSeparator);
    while (parts.size() < count)
        parts.append(QString());
    return parts;
}

// A text with every character outside printable ASCII written as \uXXXX, for failure messages.
inline QByteArray shown(QStringView text)
{
    QByteArray out("\"");
    for (const QChar ch : text) {
        const char16_t c = ch.unicode();
        if (c >= 0x20 && c < 0x7F && c != u'\\' && c != u'"')
            out += char(c);
        else
            out += QByteArray("\\u") + QByteArray::number(uint(c), 16).rightJustified(4, '0');
    }
    return out + '"';
}

inline QByteArray shown(const QStringList &list)
{
    QByteArray out("[");
    for (qsizetype i = 0; i < list.size(); ++i)
        out += (i ? ", " : "") + shown(list[i]);
    return out + ']';
}

// A failure's detail: text, or a function that makes it, so that nothing is formatted while every
// property holds.
template<typename Detail> QByteArray detailOf(const Detail &detail)
{
    if constexpr (std::is_invocable_v<const Detail &>)
        return detail();
    else
        return QByteArray(detail);
}

[[noreturn]] inline void fail(const char *file, int line, const char *what, const QByteArray &detail)
{
    std::fprintf(stderr, "%s:%d: property broken: %s\n%s\n", file, line, what, detail.constData());
    std::abort();
}

// The detail of a failure, made only when one happens.
using Detail = std::function<QByteArray()>;

} // namespace fuzz

// Fails the run (libFuzzer keeps the input as a crash) when a property does not hold; the optional
// detail says what the values were.
#define FUZZ_CHECK(condition, detail)                                                                                  \
    do {                                                                                                               \
        if (!(condition))                                                                                              \
            ::fuzz::fail(__FILE__, __LINE__, #condition, ::fuzz::detailOf(detail));                                    \
    } while (false)
