// The GSM 03.38 coder and the SMS part splitter: a text that fits GSM 7-bit codes to septets and back
// to itself; the parts of either coding join to the text, keep an extension character and a surrogate
// pair whole, fit their limit, and are as few as the greedy rule gives.
//
// Input: flags byte, then the text (see fuzzinput.h).

#include "fuzzinput.h"

#include "coding/gsmtext.h"

namespace {

using namespace server;

int ucs2Cost(QStringView text)
{
    return int(text.size());
}

int gsmCost(QStringView text)
{
    const int length = gsm7Length(text);
    return length < 0 ? int(text.size()) : length;
}

// Joined parts give the text; a single part holds the whole text within `single`; several parts each
// fit `perPart` and each but the last is full: its successor's first piece would not fit.
template<typename Cost>
void checkParts(const QString &text, const QStringList &parts, int single, int perPart, Cost cost)
{
    const auto where = [&] { return "text " + fuzz::shown(text) + "\nparts " + fuzz::shown(parts); };
    FUZZ_CHECK(!parts.isEmpty(), where);
    FUZZ_CHECK(parts.join(QString()) == text, where);
    if (parts.size() == 1) {
        FUZZ_CHECK(cost(text) <= single, where);
        return;
    }
    FUZZ_CHECK(cost(text) > single, where);
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const QString &part = parts[i];
        FUZZ_CHECK(!part.isEmpty() && cost(part) <= perPart, where);
        if (i + 1 == parts.size())
            break;
        const QString &next = parts[i + 1];
        const bool pair = next.size() > 1 && next[0].isHighSurrogate() && next[1].isLowSurrogate();
        const bool split = part.back().isHighSurrogate() && next.front().isLowSurrogate();
        FUZZ_CHECK(!split, where);
        FUZZ_CHECK(cost(part + next.first(pair ? 2 : 1)) > perPart, where);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString text = fuzz::readInput(data, size).text;
    const std::optional<QByteArray> septets = toGsm7(text);
    const int length = gsm7Length(text);
    FUZZ_CHECK(septets.has_value() == (length >= 0), fuzz::shown(text));
    if (septets) {
        FUZZ_CHECK(septets->size() == length, fuzz::shown(text));
        FUZZ_CHECK(fromGsm7(*septets) == std::optional<QString>(text), fuzz::shown(text));
        checkParts(text, splitGsm7(text), gsm7Single, gsm7PerPart, gsmCost);
    }
    checkParts(text, splitUcs2(text), ucs2Single, ucs2PerPart, ucs2Cost);
    // Any septets that decode code back to the same septets.
    const QByteArrayView raw(reinterpret_cast<const char *>(data), qsizetype(size));
    if (const std::optional<QString> decoded = fromGsm7(raw))
        FUZZ_CHECK(toGsm7(*decoded) == std::optional<QByteArray>(raw.toByteArray()), fuzz::shown(*decoded));
    return 0;
}
