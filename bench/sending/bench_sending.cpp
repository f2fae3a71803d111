// How the request line and the reply reading grow with their input. Prints median times of a few runs
// and the ratio between sizes: a ratio near the size ratio (10) means linear growth. Expect a larger
// step where the texts outgrow the processor's cache (around 100,000 numbers); the next step shows
// whether the growth is still linear beyond it.
#include "sending/replyreader.h"
#include "sending/requestline.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTextStream>

#include <algorithm>
#include <functional>
#include <vector>

namespace {

constexpr int runs = 7;

double medianMs(const std::function<qsizetype()> &work)
{
    std::vector<double> times;
    qsizetype sink = 0;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        sink += work();
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    std::sort(times.begin(), times.end());
    if (sink < 0) // keeps the work from being optimised away
        QTextStream(stdout) << sink;
    return times[times.size() / 2];
}

QString numbersBox(int count)
{
    QString box;
    for (int i = 0; i < count; ++i)
        box += QStringLiteral("07700 9%1\r\n").arg(i % 100000, 5, 10, QLatin1Char('0'));
    return box;
}

QString reply(int lines)
{
    QString text;
    for (int i = 0; i < lines; ++i)
        text += QStringLiteral("Co Message %1 queued\r\n").arg(i);
    text += QStringLiteral("00 Accepted, queued ok 250 Credits left\r\n");
    return text;
}

qsizetype readReply(QStringView text)
{
    sending::ReplyReader reader;
    const QStringList pieces = reader.feed(text) + reader.flush();
    qsizetype shown = 0;
    for (const QString &piece : pieces)
        shown += sending::classifyLine(piece).shown.size();
    return shown;
}

void report(QTextStream &out, const char *what, const std::vector<int> &sizes,
            const std::function<double(int)> &measure)
{
    double previous = 0;
    for (const int size : sizes) {
        const double ms = measure(size);
        out << what << " " << size << ": " << QString::number(ms, 'f', 2) << " ms";
        if (previous > 0)
            out << "  (x" << QString::number(ms / previous, 'f', 1) << ")";
        out << "\n";
        out.flush();
        previous = ms;
    }
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    out << "median of " << runs << " runs\n";

    report(out, "request line, recipients", {1000, 10000, 100000, 1000000}, [](int n) {
        const QString box = numbersBox(n);
        return medianMs([&] {
            const sending::RecipientList r = sending::buildRecipientList(box);
            return sending::buildRequest(
                       {"demo", "pa55word", r.list, "Fish & chips\r\nat 6 pm", "Demo Shop", false, false})
                .size();
        });
    });

    report(out, "reply lines in one event", {10000, 100000}, [](int n) {
        const QString text = reply(n);
        return medianMs([&] { return readReply(text); });
    });

    report(out, "reply of 100-character lines in one event, M characters", {10, 100}, [](int mb) {
        const QString line = QStringLiteral("Co ") + QString(95, u'x') + QStringLiteral("\r\n");
        QString text;
        text.reserve(qsizetype(mb) * (1 << 20));
        while (text.size() + line.size() <= qsizetype(mb) * (1 << 20))
            text += line;
        return medianMs([&] { return readReply(text); });
    });

    // A long line without a line end, delivered in pieces of 1 M characters: the carried partial line must not be
    // copied again with every piece.
    report(out, "unended line in events of 1 M characters, M characters", {10, 100}, [](int mb) {
        const QString chunk(1 << 20, u'x');
        return medianMs([&] {
            sending::ReplyReader reader;
            for (int i = 0; i < mb; ++i)
                (void)reader.feed(chunk);
            return reader.flush().constFirst().size();
        });
    });
    return 0;
}
