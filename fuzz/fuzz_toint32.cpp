// Text to a 32-bit number: a plain integer reads as its exact value when it fits, whatever the locale;
// blanks around never change the result; a number read writes back to text that reads the same.
//
// Input: flags byte (bits 1-2 pick the default locale: C, German, French, Arabic), then the text.

#include "fuzzinput.h"

#include "common/numbers.h"

#include <QLocale>

#include <array>
#include <limits>
#include <optional>

namespace {

void useLocale(std::uint8_t flags)
{
    static const std::array<QLocale, 4> locales{ QLocale::c(), QLocale(QLocale::German, QLocale::Germany),
                                                 QLocale(QLocale::French, QLocale::France),
                                                 QLocale(QLocale::Arabic, QLocale::Egypt) };
    static int current = -1;
    const int wanted = (flags >> 1) & 3;
    if (wanted != current) {
        QLocale::setDefault(locales[std::size_t(wanted)]);
        current = wanted;
    }
}

// Blanks, an optional sign, ASCII digits, blanks: the exact value, or none outside 32 bits. Nothing
// when the text is not of that form.
std::optional<std::optional<qint32>> plainInteger(QStringView text)
{
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && text[i] == u' ')
        ++i;
    bool negative = false;
    if (i < n && (text[i] == u'-' || text[i] == u'+'))
        negative = text[i++] == u'-';
    const qsizetype digitsStart = i;
    qint64 magnitude = 0;
    bool tooLarge = false;
    for (; i < n && text[i] >= u'0' && text[i] <= u'9'; ++i) {
        magnitude = magnitude * 10 + (text[i].unicode() - u'0');
        if (magnitude > (qint64(1) << 32)) {
            tooLarge = true;
            magnitude = qint64(1) << 32;
        }
    }
    if (i == digitsStart)
        return std::nullopt;
    while (i < n && text[i] == u' ')
        ++i;
    if (i != n)
        return std::nullopt;
    const qint64 value = negative ? -magnitude : magnitude;
    if (tooLarge || value < std::numeric_limits<qint32>::min() || value > std::numeric_limits<qint32>::max())
        return std::optional<qint32>();
    return std::optional<qint32>(qint32(value));
}

QByteArray shown(std::optional<qint32> v)
{
    return v ? QByteArray::number(*v) : QByteArray("none");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const fuzz::Input in = fuzz::readInput(data, size);
    useLocale(in.flags);
    const QString &text = in.text;
    const std::optional<qint32> value = common::toInt32(text);
    const auto where = [&] { return QByteArray("text " + fuzz::shown(text) + " in " + QLocale().name().toUtf8() + "\nvalue " + shown(value)); };

    if (const auto expected = plainInteger(text))
        FUZZ_CHECK(value == *expected, where() + "\nexpected " + shown(*expected));

    const std::optional<qint32> padded = common::toInt32(QStringLiteral("  ") + text + QStringLiteral(" "));
    FUZZ_CHECK(padded == value, where() + "\npadded " + shown(padded));

    if (value) {
        const std::optional<qint32> again = common::toInt32(common::fromInt32(*value));
        FUZZ_CHECK(again == value, where() + "\nwritten and read again " + shown(again));
    }
    return 0;
}
