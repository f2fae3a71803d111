// The ringtone checker on any message-box text: its verdict follows the shape rules alone, a cut name
// is exactly the first 10 characters of the name, and nothing after the second colon matters but how
// many colons there are.
//
// Input: flags byte, then field 1 the message-box text, field 2 a different tail to put after its
// second colon.

#include "fuzzinput.h"

#include "ringtone/ringtonecheck.h"

#include <optional>

using ringtone::CheckResult;

namespace {

// The messages, taken from the checker itself on texts whose verdict is known.
struct Messages {
    QString format = ringtone::check(u"").message;
    QString section = ringtone::check(u"t::").message;
    QString noDuration = ringtone::check(u"t:x,o=,b=:").message;
    QString noOctave = ringtone::check(u"t:d=,x,b=:").message;
    QString noBeats = ringtone::check(u"t:d=,o=,x:").message;
    QString shortened = ringtone::check(u"Elevenchars:d=,o=,b=:").message;
};

const Messages &messages()
{
    static const Messages m;
    return m;
}

bool startsWithKey(QStringView element, char16_t key)
{
    return element.size() >= 2 && (element[0] == QChar(key) || element[0] == QChar(key - u'a' + u'A'))
        && element[1] == u'=';
}

// The message of a two-colon text's section, none when it passes.
std::optional<QString> sectionVerdict(QStringView section)
{
    const QList<QStringView> elements = section.split(u',');
    if (elements.size() != 3)
        return messages().section;
    if (!startsWithKey(elements[0], u'd'))
        return messages().noDuration;
    if (!startsWithKey(elements[1], u'o'))
        return messages().noOctave;
    if (!startsWithKey(elements[2], u'b'))
        return messages().noBeats;
    return std::nullopt;
}

void checkVerdict(const QString &text, const CheckResult &result)
{
    const auto where = [&] { return "text " + fuzz::shown(text) + "\nmessage " + fuzz::shown(result.message); };
    if (text.count(u':') != 2) {
        FUZZ_CHECK(!result.passed && result.message == messages().format && !result.shortenedText, where);
        return;
    }
    const qsizetype first = text.indexOf(u':');
    const qsizetype second = text.indexOf(u':', first + 1);
    const bool cut = first > 10;
    if (cut) {
        FUZZ_CHECK(result.shortenedText == text.left(10) + text.mid(first), where);
    } else {
        FUZZ_CHECK(!result.shortenedText, where);
    }
    const QStringView section = QStringView(text).mid(first + 1, second - first - 1);
    const std::optional<QString> failure = sectionVerdict(section);
    FUZZ_CHECK(result.passed == !failure, where);
    FUZZ_CHECK(result.message == failure.value_or(cut ? messages().shortened : QString()), where);
}

// The tail with its colons taken out and the same number as the original tail put back, spread out.
QString otherTail(const QString &source, qsizetype colons)
{
    QString tail = source;
    tail.remove(u':');
    for (qsizetype i = 0; i < colons; ++i)
        tail.insert((i * 7) % (tail.size() + 1), u':');
    return tail;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const fuzz::Input in = fuzz::readInput(data, size);
    const QStringList parts = fuzz::fields(in.text, 2);
    const QString &text = parts[0];
    const CheckResult result = ringtone::check(text);
    checkVerdict(text, result);

    if (result.shortenedText) {
        const CheckResult again = ringtone::check(*result.shortenedText);
        FUZZ_CHECK(!again.shortenedText && again.passed == result.passed, fuzz::shown(*result.shortenedText));
        FUZZ_CHECK(again.message == (result.passed ? QString() : result.message), fuzz::shown(again.message));
    }

    const qsizetype first = text.indexOf(u':');
    const qsizetype second = first < 0 ? -1 : text.indexOf(u':', first + 1);
    if (second >= 0) {
        const QString tail = text.mid(second + 1);
        const QString other = text.left(second + 1) + otherTail(parts[1], tail.count(u':'));
        const CheckResult otherResult = ringtone::check(other);
        const auto where = [&] { return "text " + fuzz::shown(text) + "\nother " + fuzz::shown(other); };
        FUZZ_CHECK(otherResult.passed == result.passed && otherResult.message == result.message, where);
        FUZZ_CHECK(otherResult.shortenedText.has_value() == result.shortenedText.has_value(), where);
    }
    return 0;
}
