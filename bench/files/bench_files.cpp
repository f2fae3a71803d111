// Loading a large mobile number file end to end: read the file, clean the numbers, show them in a
// text box. Compared with a floor: a plain C++ loop over the file's bytes that cleans the numbers
// into a std::string, shown in the same box. Prints median times of 5 runs at 10,000, 100,000 and
// 1,000,000 lines (a ratio near 10 between sizes means linear growth) and the peak memory of each.
//
// A third row, "no box", is the program's read and parse alone.
//
// Each size and variant runs in its own process, so that the peak memory (ru_maxrss) is its own.
// Usage: bench_files [lines ...]
#include "common/textfile.h"
#include "files/numberfile.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPlainTextEdit>

#include "textbox.h"
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>

#include <sys/resource.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int runs = 5;

// The floor sets the text into a bare QPlainTextEdit; Velmora into its own numbers box.
void setBoxText(QPlainTextEdit &box, const QString &text)
{
    box.setPlainText(text);
}
void setBoxText(TextBox &box, const QString &text)
{
    box.setText(text);
}

double peakMegabytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0; // kilobytes on Linux
}

// About 16 bytes a line with CR LF; one line in ten is junk that cleans to fewer than 2 characters.
QByteArray numberFile(int lines)
{
    std::mt19937 random(20240611u);
    std::uniform_int_distribution<int> pick(0, 99);
    std::uniform_int_distribution<int> last(0, 999);
    const char *const junk[]
        = {"Fred Bloggs 07700 900123", "", "   ", "(0)7700 900123", "\t07700900123", "1", "Mobile numbers exported",
           "tel: 07700900123"};
    QByteArray bytes;
    bytes.reserve(qsizetype(lines) * 17);
    for (int i = 0; i < lines; ++i) {
        const int kind = pick(random);
        const QByteArray digits = QByteArray::number(last(random)).rightJustified(3, '0');
        if (kind < 10)
            bytes += junk[kind % 8];
        else if (kind < 40)
            bytes += "+44 7700 900 " + digits;
        else if (kind < 70)
            bytes += "07700 900 " + digits;
        else if (kind < 90)
            bytes += "+447700900" + digits;
        else
            bytes += "  07700 900 " + digits + "  ";
        bytes += "\r\n";
    }
    return bytes;
}

struct Phases {
    double read = 0;
    double parse = 0;
    double set = 0;
    double events = 0;
    double total = 0;
    qint64 numbers = 0;
};

// The program's way: the shared file reader, the number parser, the box. Without the box, the
// figures are those of the pure code alone (its time and the memory it needs).
Phases loadVelmora(const QString &path, bool intoBox)
{
    Phases p;
    auto box = intoBox ? std::make_unique<TextBox>() : nullptr;
    if (box)
        box->show();
    QElapsedTimer timer;
    timer.start();
    const std::optional<QString> text = common::readTextFile(path);
    p.read = double(timer.nsecsElapsed()) / 1e6;
    const files::NumberList list = files::parseNumberFile(text.value_or(QString()));
    p.parse = double(timer.nsecsElapsed()) / 1e6 - p.read;
    if (box)
        setBoxText(*box, list.text);
    p.set = double(timer.nsecsElapsed()) / 1e6 - p.read - p.parse;
    QCoreApplication::processEvents();
    p.total = double(timer.nsecsElapsed()) / 1e6;
    p.events = p.total - p.read - p.parse - p.set;
    p.numbers = list.count;
    return p;
}

// The floor: bytes in, the same cleaning rules in a plain loop, the same box.
Phases loadFloor(const QString &path)
{
    Phases p;
    auto box = std::make_unique<QPlainTextEdit>();
    box->show();
    QElapsedTimer timer;
    timer.start();
    std::string bytes;
    {
        std::ifstream in(QFile::encodeName(path).toStdString(), std::ios::binary);
        in.seekg(0, std::ios::end);
        bytes.resize(std::size_t(in.tellg()));
        in.seekg(0);
        in.read(bytes.data(), std::streamsize(bytes.size()));
    }
    p.read = double(timer.nsecsElapsed()) / 1e6;

    // Written through a pointer into room for the worst case (short numbers each ended by a lone CR).
    std::string out(bytes.size() + bytes.size() / 2 + 2, '\0');
    char *const dst = out.data();
    std::size_t used = 0;
    std::size_t lineStart = 0;
    bool scanning = true;
    bool lineOpen = false;
    const auto endLine = [&] {
        if (used - lineStart >= 2) {
            dst[used++] = '\r';
            dst[used++] = '\n';
            ++p.numbers;
        } else {
            used = lineStart;
        }
        lineStart = used;
        scanning = true;
        lineOpen = false;
    };
    const char *const in = bytes.data();
    const std::size_t n = bytes.size();
    for (std::size_t i = 0; i < n; ++i) {
        const char c = in[i];
        if (c == '\r') {
            endLine();
            if (i + 1 < n && in[i + 1] == '\n')
                ++i;
            continue;
        }
        lineOpen = true;
        if (scanning && c != ' ') {
            if ((c >= '0' && c <= '9') || c == '+')
                dst[used++] = c;
            else
                scanning = false;
        }
    }
    if (lineOpen)
        endLine();
    out.resize(used);
    p.parse = double(timer.nsecsElapsed()) / 1e6 - p.read;

    setBoxText(*box, QString::fromLatin1(out.data(), qsizetype(out.size())));
    p.set = double(timer.nsecsElapsed()) / 1e6 - p.read - p.parse;
    QCoreApplication::processEvents();
    p.total = double(timer.nsecsElapsed()) / 1e6;
    p.events = p.total - p.read - p.parse - p.set;
    return p;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Child process: one variant on one file, one line of results.
int measure(const QString &variant, const QString &path)
{
    const double startMb = peakMegabytes();
    std::function<Phases(const QString &)> load = loadFloor;
    if (variant != u"floor")
        load = [intoBox = variant == u"velmora"](const QString &path) { return loadVelmora(path, intoBox); };
    std::vector<double> read, parse, set, events, total;
    qint64 numbers = 0;
    for (int i = 0; i < runs; ++i) {
        const Phases p = load(path);
        read.push_back(p.read);
        parse.push_back(p.parse);
        set.push_back(p.set);
        events.push_back(p.events);
        total.push_back(p.total);
        numbers = p.numbers;
    }
    QTextStream(stdout) << median(read) << ' ' << median(parse) << ' ' << median(set) << ' ' << median(events) << ' '
                        << median(total) << ' ' << peakMegabytes() << ' ' << startMb << ' ' << numbers << '\n';
    return 0;
}

QString cell(double value, int width, int decimals = 1)
{
    return QString::number(value, 'f', decimals).rightJustified(width);
}

int drive(const QStringList &arguments)
{
    std::vector<int> sizes;
    for (const QString &a : arguments)
        sizes.push_back(a.toInt());
    if (sizes.empty())
        sizes = {10000, 100000, 1000000};

    QTemporaryDir dir;
    QTextStream out(stdout);
    out << "median of " << runs << " runs; set = setPlainText, events = the events that follow it;"
        << " peak = ru_maxrss\n"
        << "   lines  file MB  variant  read ms parse ms   set ms events ms total ms  x prev  peak MB"
        << "  start MB  numbers\n";
    double previous[3] = {0, 0, 0};
    for (const int lines : sizes) {
        const QString path = dir.filePath(QStringLiteral("numbers-%1.mob").arg(lines));
        QFile file(path);
        const QByteArray bytes = numberFile(lines);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            return 1;
        file.close();
        const char *const variants[] = {"velmora", "floor", "no box"};
        for (int v = 0; v < 3; ++v) {
            QProcess child;
            child.start(QCoreApplication::applicationFilePath(),
                        {QStringLiteral("--measure"), QLatin1String(variants[v]), path});
            if (!child.waitForFinished(-1) || child.exitCode() != 0)
                return 1;
            const QStringList f = QString::fromLatin1(child.readAllStandardOutput()).split(u' ');
            if (f.size() < 8)
                return 1;
            const double total = f[4].toDouble();
            const QString ratio = previous[v] > 0 ? cell(total / previous[v], 7) : QString(7, u' ');
            previous[v] = total;
            out << QString::number(lines).rightJustified(8) << cell(double(bytes.size()) / 1e6, 9)
                << QString::fromLatin1(variants[v]).rightJustified(9) << cell(f[0].toDouble(), 9)
                << cell(f[1].toDouble(), 9) << cell(f[2].toDouble(), 9) << cell(f[3].toDouble(), 10) << cell(total, 9)
                << ratio << cell(f[5].toDouble(), 9) << cell(f[6].toDouble(), 10) << f[7].trimmed().rightJustified(9)
                << '\n';
            out.flush();
        }
    }
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc == 4 && QByteArray(argv[1]) == "--measure") {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        QApplication app(argc, argv);
        return measure(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    }
    QCoreApplication app(argc, argv);
    return drive(app.arguments().mid(1));
}
