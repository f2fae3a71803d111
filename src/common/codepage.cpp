#include "codepage.h"

#include <QHash>
#include <QStringDecoder>

#include <array>

namespace common {
namespace {

// The 256 characters of the code page, taken once from Qt's ICU-backed decoder. Bytes the code page
// leaves undefined (0x81, 0x8D, …) decode to the C1 control of the same value, which keeps a
// decode/encode round trip byte for byte.
struct Table {
    std::array<char16_t, 256> toUnicode{};
    QHash<char16_t, char> fromUnicode;

    Table()
    {
        QByteArray all(256, '\0');
        for (int i = 0; i < 256; ++i)
            all[i] = char(i);
        QStringDecoder decoder("windows-1252");
        const QString chars = decoder.isValid() ? decoder.decode(all) : QString();
        for (int i = 0; i < 256; ++i) {
            // Without ICU, fall back to Latin-1, which agrees everywhere but 0x80-0x9F.
            const char16_t ch = chars.size() == 256 ? chars.at(i).unicode() : char16_t(i);
            toUnicode[std::size_t(i)] = ch;
            if (i >= 0x80)
                fromUnicode.insert(ch, char(i));
        }
    }
};

const Table &table()
{
    static const Table t;
    return t;
}

} // namespace

QByteArray toCodePage(QStringView text)
{
    const Table &t = table();
    QByteArray out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t ch = text.at(i).unicode();
        if (ch < 0x80) {
            out.append(char(ch));
            continue;
        }
        const auto it = t.fromUnicode.constFind(ch);
        if (it != t.fromUnicode.cend()) {
            out.append(*it);
            continue;
        }
        // One "?" per character, so a surrogate pair is one "?" too.
        if (QChar::isHighSurrogate(ch) && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            ++i;
        out.append('?');
    }
    return out;
}

QString firstCharacterOutsideCodePage(QStringView text)
{
    const Table &t = table();
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t ch = text.at(i).unicode();
        if (ch < 0x80 || t.fromUnicode.contains(ch))
            continue;
        const bool pair = QChar::isHighSurrogate(ch) && i + 1 < text.size() && text.at(i + 1).isLowSurrogate();
        return text.mid(i, pair ? 2 : 1).toString();
    }
    return QString();
}

QString fromCodePage(QByteArrayView bytes)
{
    const Table &t = table();
    QString out(bytes.size(), Qt::Uninitialized);
    QChar *dst = out.data();
    for (qsizetype i = 0; i < bytes.size(); ++i)
        dst[i] = QChar(t.toUnicode[std::size_t(uchar(bytes[i]))]);
    return out;
}

} // namespace common
