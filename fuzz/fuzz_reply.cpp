// The gateway's reply, cut into data events by the fuzzer: the reader must give the lines of the whole
// reply however the connection cuts it, and every line must read the way its first characters say.
//
// Input: flags byte (bit 1: the reader is reset after the first event; bit 2: lines are cut every 8
// characters, as a reply line is cut at 64 KiB), then the reply. U+001F starts a new data event;
// U+001E starts one after a quiet time (a flush).

#include "fuzzinput.h"

#include "common/numbers.h"
#include "sending/replyreader.h"

#include <algorithm>
#include <utility>

using sending::LineKind;
using sending::ReplyReader;

// This file is built without coverage instrumentation (velmora_fuzz_uncovered in CMakeLists.txt):
// coverage comes from the reader's code alone.

namespace {

constexpr QChar quietSeparator = QChar(0x1E);

// The line limit of every reader of this input: 0 (none) or 8.
qsizetype lineLimit = 0;

// One character at a time, as the line rules read: a CR ends a line, a LF right after a CR belongs to
// it, whatever events or quiet times fall between them.
struct ReferenceReader {
    QString partial;
    bool afterCr = false;
    QStringList lines;

    void take(QChar ch)
    {
        const bool dropLf = afterCr && ch == u'\n';
        afterCr = false;
        if (dropLf)
            return;
        if (ch == u'\r') {
            lines.append(partial);
            partial.clear();
            afterCr = true;
        } else {
            partial.append(ch);
            if (partial.size() == lineLimit)
                lines.append(std::exchange(partial, QString()));
        }
    }
    void flush()
    {
        if (!partial.isEmpty())
            lines.append(std::exchange(partial, QString()));
    }
};

// One data event: its part of the input's text, and whether a quiet time came before it.
struct Event {
    QStringView data;
    bool afterQuiet = false;
};

QList<Event> eventsOf(QStringView text)
{
    QList<Event> events;
    qsizetype start = 0;
    bool afterQuiet = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar ch = text[i];
        if (ch == fuzz::fieldSeparator || ch == quietSeparator) {
            events.append(Event{text.sliced(start, i - start), afterQuiet});
            start = i + 1;
            afterQuiet = ch == quietSeparator;
        }
    }
    events.append(Event{text.sliced(start), afterQuiet});
    return events;
}

QStringList readWhole(const QList<Event> &events, qsizetype size)
{
    QString whole;
    whole.reserve(size);
    for (const Event &e : events)
        whole += e.data;
    ReplyReader reader(lineLimit);
    return reader.feed(whole) + reader.flush();
}

QStringList readEventByEvent(const QList<Event> &events)
{
    ReplyReader reader(lineLimit);
    QStringList lines;
    for (const Event &e : events)
        lines += reader.feed(e.data);
    return lines + reader.flush();
}

QStringList readCharByChar(const QList<Event> &events)
{
    ReplyReader reader(lineLimit);
    QStringList lines;
    for (const Event &e : events) {
        for (const QChar &ch : e.data)
            lines += reader.feed(QStringView(&ch, 1));
    }
    return lines + reader.flush();
}

// Every event in order with its quiet times and an optional reset after the first one, against the
// reference; the waiting partial line must be reported after every event. Gives the lines read.
QStringList checkAgainstReference(const QList<Event> &events, bool resetAfterFirst)
{
    ReplyReader reader(lineLimit);
    ReferenceReader reference;
    QStringList lines;
    for (qsizetype i = 0; i < events.size(); ++i) {
        if (events[i].afterQuiet) {
            lines += reader.flush();
            reference.flush();
            FUZZ_CHECK(!reader.hasPartial(), QByteArray("after a flush"));
        }
        lines += reader.feed(events[i].data);
        for (const QChar ch : events[i].data)
            reference.take(ch);
        FUZZ_CHECK(reader.hasPartial() == !reference.partial.isEmpty(),
                   "event " + QByteArray::number(i) + ", reference partial " + fuzz::shown(reference.partial));
        if (i == 0 && resetAfterFirst) {
            reader.reset();
            reference = ReferenceReader{QString(), false, reference.lines};
        }
    }
    lines += reader.flush();
    reference.flush();
    FUZZ_CHECK(lines == reference.lines,
               "reader " + fuzz::shown(lines) + "\nreference " + fuzz::shown(reference.lines));
    return lines;
}

// The line reading rules, with characters counted from 1 as classifyLine's description counts them.
void checkClassification(const QString &piece)
{
    const sending::ReplyLine line = sending::classifyLine(piece);
    const auto where = [&] { return "line " + fuzz::shown(piece); };
    FUZZ_CHECK(line.piece == piece, where);
    if (piece.size() < 2) {
        FUZZ_CHECK(line.kind == LineKind::Ignored && line.shown.isEmpty(), where);
        FUZZ_CHECK(!line.creditsText && !line.credits, where);
        return;
    }
    const QStringView code = QStringView(piece).first(2);
    if (code == u"Co" || code == u"Pr") {
        FUZZ_CHECK(line.kind == LineKind::Progress && line.shown == piece, where);
        FUZZ_CHECK(!line.creditsText && !line.credits, where);
        return;
    }
    FUZZ_CHECK(line.shown == QStringView(piece).mid(3), where() + " shown " + fuzz::shown(line.shown));
    if (code != u"00") {
        FUZZ_CHECK(line.kind == LineKind::Failure, where);
        FUZZ_CHECK(!line.creditsText && !line.credits, where);
        return;
    }
    FUZZ_CHECK(line.kind == LineKind::Success, where);
    // Character number (from 1) of the first capital C at or after character 24.
    qsizetype c = 0;
    for (qsizetype n = 24; n <= piece.size() && c == 0; ++n) {
        if (piece[n - 1] == u'C')
            c = n;
    }
    // No such C, or one at character 24 or 25: no credits.
    if (c <= 25) {
        FUZZ_CHECK(!line.creditsText && !line.credits, where);
        return;
    }
    // Characters 24 to c - 2.
    const QString expected = piece.mid(23, c - 2 - 24 + 1);
    FUZZ_CHECK(line.creditsText == expected,
               where() + " credits " + fuzz::shown(line.creditsText.value_or(QStringLiteral("<none>"))));
    FUZZ_CHECK(line.credits == common::toInt32(expected), where);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const fuzz::Input in = fuzz::readInput(data, size);
    lineLimit = (in.flags & 4) != 0 ? 8 : 0;
    const bool resetAfterFirst = (in.flags & 2) != 0;
    const QList<Event> events = eventsOf(in.text);

    // Every line read with the quiet times, as the session reads them, checked against the reference.
    const QStringList read = checkAgainstReference(events, resetAfterFirst);

    // Without quiet times or a reset, that reading was the reader fed event by event: the same calls
    // give the same lines, so only a reply with either is fed event by event once more.
    const bool quietOrReset
        = resetAfterFirst || std::any_of(events.cbegin(), events.cend(), [](const Event &e) { return e.afterQuiet; });
    const QStringList split = quietOrReset ? readEventByEvent(events) : read;
    const QStringList whole = readWhole(events, in.text.size());
    FUZZ_CHECK(split == whole, "one event " + fuzz::shown(whole) + "\nsplit " + fuzz::shown(split));
    if (in.text.size() <= 128) {
        const QStringList single = readCharByChar(events);
        FUZZ_CHECK(single == whole, "one event " + fuzz::shown(whole) + "\nchar by char " + fuzz::shown(single));
    }
    for (const QString &line : whole)
        FUZZ_CHECK(!line.contains(u'\r'), "line " + fuzz::shown(line));

    // Every line read reads as its first characters say.
    for (const QString &line : read)
        checkClassification(line);
    return 0;
}
