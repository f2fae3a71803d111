// The gateway's reply, cut into data events by the fuzzer: the reader must give the lines of the whole
// reply however the connection cuts it, and every line must read the way its first characters say.
//
// Input: flags byte (bit 1: the reader is reset after the first event; bit 2: lines are cut every 8
// characters, as a reply line is cut at 64 KiB), then the reply. U+001F starts a new data event;
// U+001E starts one after a quiet time (a flush).

#include "fuzzinput.h"

#include "common/numbers.h"
#include "gateway/replyreader.h"

#include <utility>

using gateway::LineKind;
using gateway::ReplyReader;

// The checking code below is not measured for coverage: its own branches would only add features
// for libFuzzer to keep inputs for and to weigh on every run, which made each run several times
// slower without finding anything in the reader. Coverage comes from the program's code alone.
#define NOT_COVERED __attribute__((no_sanitize("coverage")))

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

    NOT_COVERED void take(QChar ch)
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
    NOT_COVERED void flush()
    {
        if (!partial.isEmpty())
            lines.append(std::exchange(partial, QString()));
    }
};

struct Event {
    QString data;
    bool afterQuiet = false;
};

NOT_COVERED QList<Event> eventsOf(const QString &text)
{
    QList<Event> events{ Event{} };
    for (const QChar ch : text) {
        if (ch == fuzz::fieldSeparator || ch == quietSeparator)
            events.append(Event{ QString(), ch == quietSeparator });
        else
            events.last().data.append(ch);
    }
    return events;
}

NOT_COVERED QStringList readWhole(const QList<Event> &events)
{
    QString whole;
    for (const Event &e : events)
        whole += e.data;
    ReplyReader reader(lineLimit);
    return reader.feed(whole) + reader.flush();
}

NOT_COVERED QStringList readEventByEvent(const QList<Event> &events)
{
    ReplyReader reader(lineLimit);
    QStringList lines;
    for (const Event &e : events)
        lines += reader.feed(e.data);
    return lines + reader.flush();
}

NOT_COVERED QStringList readCharByChar(const QList<Event> &events)
{
    ReplyReader reader(lineLimit);
    QStringList lines;
    for (const Event &e : events) {
        for (const QChar ch : e.data)
            lines += reader.feed(QStringView(&ch, 1));
    }
    return lines + reader.flush();
}

// Every event in order with its quiet times and an optional reset after the first one, against the
// reference; the waiting partial line must be reported after every event. Gives the lines read.
NOT_COVERED QStringList checkAgainstReference(const QList<Event> &events, bool resetAfterFirst)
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
                   "event " + QByteArray::number(i) + ", reference partial "
                       + fuzz::shown(reference.partial));
        if (i == 0 && resetAfterFirst) {
            reader.reset();
            reference = ReferenceReader{ QString(), false, reference.lines };
        }
    }
    lines += reader.flush();
    reference.flush();
    FUZZ_CHECK(lines == reference.lines,
               "reader " + fuzz::shown(lines) + "\nreference " + fuzz::shown(reference.lines));
    return lines;
}

// The line reading rules, with characters counted from 1 as classifyLine's description counts them.
NOT_COVERED void checkClassification(const QString &piece)
{
    const gateway::ReplyLine line = gateway::classifyLine(piece);
    const auto where = [&] { return "line " + fuzz::shown(piece); };
    FUZZ_CHECK(line.piece == piece, where);
    if (piece.size() < 2) {
        FUZZ_CHECK(line.kind == LineKind::Ignored && line.shown.isEmpty(), where);
        FUZZ_CHECK(!line.creditsText && !line.credits, where);
        return;
    }
    const QString code = piece.left(2);
    if (code == u"Co" || code == u"Pr") {
        FUZZ_CHECK(line.kind == LineKind::Progress && line.shown == piece, where);
        FUZZ_CHECK(!line.creditsText && !line.credits, where);
        return;
    }
    FUZZ_CHECK(line.shown == piece.mid(3), where() + " shown " + fuzz::shown(line.shown));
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

extern "C" NOT_COVERED int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const fuzz::Input in = fuzz::readInput(data, size);
    lineLimit = (in.flags & 4) != 0 ? 8 : 0;
    const QList<Event> events = eventsOf(in.text);

    const QStringList whole = readWhole(events);
    const QStringList split = readEventByEvent(events);
    FUZZ_CHECK(split == whole, "one event " + fuzz::shown(whole) + "\nsplit " + fuzz::shown(split));
    if (in.text.size() <= 128) {
        const QStringList single = readCharByChar(events);
        FUZZ_CHECK(single == whole,
                   "one event " + fuzz::shown(whole) + "\nchar by char " + fuzz::shown(single));
    }
    for (const QString &line : whole)
        FUZZ_CHECK(!line.contains(u'\r'), "line " + fuzz::shown(line));

    // Every line read with the quiet times, as the session reads them, reads as its first characters say.
    for (const QString &line : checkAgainstReference(events, (in.flags & 2) != 0))
        checkClassification(line);
    return 0;
}
