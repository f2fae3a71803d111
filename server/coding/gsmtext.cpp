/*
 * Converts text between UTF-16 and unpacked GSM 7-bit septets, and cuts it into SMS parts.
 * Encoding and measuring go through septetsOf(), which uses a reverse lookup built from the two
 * tables; decoding indexes the default table and searches the extension table. Both public split
 * functions give split() a way to measure the piece at an index, and it cuts only between pieces.
 * The tables and the lookup are the only shared state, and they do not change once built.
 */
#include "gsmtext.h"

#include <array>
#include <cstdint>

namespace server {
namespace {

constexpr char escape = 0x1B;

// The default alphabet, septet by septet; 0x1B is the escape to the extension table.
constexpr std::array<char16_t, 128> basic = {
    u'@',      u'\u00A3', u'$',      u'\u00A5', u'\u00E8', u'\u00E9', u'\u00F9', u'\u00EC', u'\u00F2', u'\u00C7',
    u'\n',     u'\u00D8', u'\u00F8', u'\r',     u'\u00C5', u'\u00E5', u'\u0394', u'_',      u'\u03A6', u'\u0393',
    u'\u039B', u'\u03A9', u'\u03A0', u'\u03A8', u'\u03A3', u'\u0398', u'\u039E', u'\u001B', u'\u00C6', u'\u00E6',
    u'\u00DF', u'\u00C9', u' ',      u'!',      u'"',      u'#',      u'\u00A4', u'%',      u'&',      u'\'',
    u'(',      u')',      u'*',      u'+',      u',',      u'-',      u'.',      u'/',      u'0',      u'1',
    u'2',      u'3',      u'4',      u'5',      u'6',      u'7',      u'8',      u'9',      u':',      u';',
    u'<',      u'=',      u'>',      u'?',      u'\u00A1', u'A',      u'B',      u'C',      u'D',      u'E',
    u'F',      u'G',      u'H',      u'I',      u'J',      u'K',      u'L',      u'M',      u'N',      u'O',
    u'P',      u'Q',      u'R',      u'S',      u'T',      u'U',      u'V',      u'W',      u'X',      u'Y',
    u'Z',      u'\u00C4', u'\u00D6', u'\u00D1', u'\u00DC', u'\u00A7', u'\u00BF', u'a',      u'b',      u'c',
    u'd',      u'e',      u'f',      u'g',      u'h',      u'i',      u'j',      u'k',      u'l',      u'm',
    u'n',      u'o',      u'p',      u'q',      u'r',      u's',      u't',      u'u',      u'v',      u'w',
    u'x',      u'y',      u'z',      u'\u00E4', u'\u00F6', u'\u00F1', u'\u00FC', u'\u00E0',
};

struct Extension {
    char septet;
    char16_t ch;
};

// An entry added here needs a character below U+2100, or it would be written past the end of
// Lookup::code.
constexpr std::array<Extension, 10> extension = {{
    {0x0A, u'\f'},
    {0x14, u'^'},
    {0x28, u'{'},
    {0x29, u'}'},
    {0x2F, u'\\'},
    {0x3C, u'['},
    {0x3D, u'~'},
    {0x3E, u']'},
    {0x40, u'|'},
    {0x65, u'\u20AC'},
}};

// Every character of both tables lies below U+2100: one lookup per character, built once.
struct Lookup {
    // The septet, plus 0x100 for an extension character; -1 for none.
    std::array<std::int16_t, 0x2100> code{};
    Lookup()
    {
        // Zero is the septet of '@', so without this fill unknown characters would encode as '@'.
        code.fill(-1);
        for (std::size_t i = 0; i < basic.size(); ++i) {
            // The escape's own slot is skipped, so a U+001B in a text is refused instead of
            // turning the septet after it into an extension character.
            if (i != std::size_t(escape))
                code[basic[i]] = std::int16_t(i);
        }
        for (const Extension &e : extension)
            code[e.ch] = std::int16_t(0x100 | e.septet);
    }
};

// The septets of one character: 1 from the default alphabet, 2 from the extension table, 0 for none.
int septetsOf(char16_t ch, char *out)
{
    // Built on the first call, which C++ makes thread-safe. out needs room for two chars and is
    // left untouched when the result is 0.
    static const Lookup lookup;
    // The bound also turns away surrogates, so an emoji fits neither table.
    const int code = ch < lookup.code.size() ? lookup.code[ch] : -1;
    if (code < 0)
        return 0;
    if (code < 0x100) {
        out[0] = char(code);
        return 1;
    }
    out[0] = escape;
    // The mask drops the 0x100 mark: the euro sign is stored as 0x165 and comes out as 0x1B 0x65.
    out[1] = char(code & 0x7F);
    return 2;
}

// length must be at least 1, or the loops in split() would never advance; cost must not exceed a
// part's room.
struct Piece {
    qsizetype length;
    int cost;
};

// Cuts the text greedily into parts; measure(i) gives the indivisible piece that starts at code unit i:
// its length in code units and what it costs of a part's room.
template<typename Measure> QStringList split(QStringView text, int single, int perPart, Measure measure)
{
    // The whole text is measured first because a lone SMS holds more than a part of several: 160
    // plain letters stay together, while 161 become 153 and 8.
    int total = 0;
    for (qsizetype i = 0; i < text.size();) {
        const auto [length, cost] = measure(i);
        total += cost;
        i += length;
    }
    if (total <= single)
        return {text.toString()};
    QStringList parts;
    qsizetype start = 0;
    int used = 0;
    for (qsizetype i = 0; i < text.size();) {
        const auto [length, cost] = measure(i);
        // The part is closed before the piece that would overflow it: after 152 plain letters a
        // euro sign would make 154 of 153, so it opens the next part whole.
        if (used + cost > perPart) {
            parts.append(text.sliced(start, i - start).toString());
            start = i;
            used = 0;
        }
        used += cost;
        i += length;
    }
    // The loop adds a part only when a later piece overflows it, so the last one is still open
    // here.
    parts.append(text.sliced(start).toString());
    return parts;
}

} // namespace

std::optional<QByteArray> toGsm7(QStringView text)
{
    QByteArray out;
    out.reserve(text.size());
    char septets[2];
    for (const QChar ch : text) {
        const int n = septetsOf(ch.unicode(), septets);
        // One character without a septet refuses the whole text; nothing is replaced or left out.
        if (n == 0)
            return std::nullopt;
        out.append(septets, n);
    }
    return out;
}

std::optional<QString> fromGsm7(QByteArrayView septets)
{
    QString text;
    text.reserve(septets.size());
    for (qsizetype i = 0; i < septets.size(); ++i) {
        const auto septet = std::uint8_t(septets[i]);
        // This check also keeps the index into the 128 entries of basic within range.
        if (septet > 0x7F)
            return std::nullopt;
        if (septet != std::uint8_t(escape)) {
            text.append(QChar(basic[septet]));
            continue;
        }
        // Steps onto the septet after the escape, and the loop's own increment then passes it. An
        // escape as the last byte is refused.
        if (++i == septets.size())
            return std::nullopt;
        bool found = false;
        for (const Extension &e : extension) {
            if (e.septet == septets[i]) {
                text.append(QChar(e.ch));
                found = true;
                break;
            }
        }
        // A second escape is not in the extension table either, so 0x1B 0x1B is refused.
        if (!found)
            return std::nullopt;
    }
    return text;
}

int gsm7Length(QStringView text)
{
    // Counts what toGsm7() would produce, without building it.
    int length = 0;
    char septets[2];
    for (const QChar ch : text) {
        const int n = septetsOf(ch.unicode(), septets);
        if (n == 0)
            return -1;
        length += n;
    }
    return length;
}

QStringList splitGsm7(QStringView text)
{
    char septets[2];
    return split(text, gsm7Single, gsm7PerPart, [&](qsizetype i) {
        // A character outside the alphabet counts one, so the function stays total.
        return Piece{1, qMax(1, septetsOf(text[i].unicode(), septets))};
    });
}

QStringList splitUcs2(QStringView text)
{
    return split(text, ucs2Single, ucs2PerPart, [&](qsizetype i) {
        // A surrogate pair is one piece of two units: after 66 units it would make 68 of 67, so it
        // moves to the next part. A lone surrogate counts as one unit.
        const bool pair = text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate();
        return pair ? Piece{2, 2} : Piece{1, 1};
    });
}

} // namespace server
