// Text to a 32-bit number: a plain integer reads as its exact value when it fits, whatever the locale,
// and a plain decimal fraction rounds to the nearest integer with halves to even;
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
    static const std::array<QLocale, 4> locales{QLocale::c(), QLocale(QLocale::German, QLocale::Germany),
                                                QLocale(QLocale::French, QLocale::France),
                                                QLocale(QLocale::Arabic, QLocale::Egypt)};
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

// Blanks, an optional sign, 1 to 9 digits, "." and 1 to 6 digits, blanks: the value rounded to the
// nearest integer, halves to even. Nothing when the text is not of that form. A double holds such a
// number closely enough that only an exact half can fall between two integers.
std::optional<qint32> plainDecimal(QStringView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text[begin] == u' ')
        ++begin;
    while (end > begin && text[end - 1] == u' ')
        --end;
    const QStringView number = text.mid(begin, end - begin);
    qsizetype i = 0;
    bool negative = false;
    if (i < number.size() && (number[i] == u'-' || number[i] == u'+'))
        negative = number[i++] == u'-';
    const auto digits = [&](qsizetype most, qint64 &value, qint64 &scale) {
        const qsizetype from = i;
        value = 0;
        scale = 1;
        for (; i < number.size() && i - from < most && number[i] >= u'0' && number[i] <= u'9'; ++i) {
            value = value * 10 + (number[i].unicode() - u'0');
            scale *= 10;
        }
        return i > from;
    };
    qint64 whole = 0, fraction = 0, unused = 0, scale = 1;
    if (!digits(9, whole, unused) || i >= number.size() || number[i++] != u'.' || !digits(6, fraction, scale)
        || i != number.size())
        return std::nullopt;
    qint64 rounded = whole;
    if (2 * fraction > scale || (2 * fraction == scale && whole % 2 == 1))
        ++rounded;
    return qint32(negative ? -rounded : rounded);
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
    const auto where
        = [&] { return "text " + fuzz::shown(text) + " in " + QLocale().name().toUtf8() + "\nvalue " + shown(value); };

    if (const auto expected = plainInteger(text))
        FUZZ_CHECK(value == *expected, where() + "\nexpected " + shown(*expected));

    // Where "." groups thousands (German), "1.234" is a thousand and more, not a fraction.
    const bool dotGroups = QLocale().groupSeparator() == u".";
    const std::optional<qint32> rounded = dotGroups ? std::nullopt : plainDecimal(text);
    if (rounded)
        FUZZ_CHECK(value == rounded, where() + "\nexpected " + shown(rounded));

    const std::optional<qint32> padded = common::toInt32(QStringLiteral("  ") + text + QStringLiteral(" "));
    FUZZ_CHECK(padded == value, where() + "\npadded " + shown(padded));

    if (value) {
        const std::optional<qint32> again = common::toInt32(common::fromInt32(*value));
        FUZZ_CHECK(again == value, where() + "\nwritten and read again " + shown(again));
    }
    return 0;
}
