// The 8-bit code page: every byte string decodes and encodes back to itself, and any text encodes to
// one byte per character (a surrogate pair is one character), keeping ASCII and writing "?" for what
// the code page cannot hold.
//
// Input: raw bytes, read both as code-page bytes and as UTF-16 little-endian text.

#include "fuzzinput.h"

namespace {

void checkBytes(QByteArrayView bytes)
{
    const QString text = common::fromCodePage(bytes);
    FUZZ_CHECK(text.size() == bytes.size(), fuzz::shown(text));
    FUZZ_CHECK(common::toCodePage(text) == bytes, fuzz::shown(text));
}

void checkText(const QString &text)
{
    const QByteArray bytes = common::toCodePage(text);
    const auto where = [&] { return "text " + fuzz::shown(text) + "\nbytes " + bytes.toHex(); };
    qsizetype at = 0;
    for (qsizetype i = 0; i < text.size(); ++i, ++at) {
        FUZZ_CHECK(at < bytes.size(), where);
        const QChar ch = text[i];
        const bool pair = ch.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate();
        if (ch.unicode() < 0x80) {
            FUZZ_CHECK(bytes[at] == char(ch.unicode()), where() + " at " + QByteArray::number(i));
        } else if (bytes[at] != '?') {
            // A byte other than "?" must decode to the very character it stands for.
            FUZZ_CHECK(!pair && common::fromCodePage(bytes.sliced(at, 1)) == QString(ch),
                       where() + " at " + QByteArray::number(i));
        }
        if (pair)
            ++i;
    }
    FUZZ_CHECK(at == bytes.size(), where);
    // Encoding what the bytes decode to changes nothing more.
    FUZZ_CHECK(common::toCodePage(common::fromCodePage(bytes)) == bytes, where);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    checkBytes(bytes);
    QString text(qsizetype(size / 2), Qt::Uninitialized);
    for (qsizetype i = 0; i < text.size(); ++i)
        text[i] = QChar(char16_t(data[2 * i] | (data[2 * i + 1] << 8)));
    checkText(text);
    return 0;
}
