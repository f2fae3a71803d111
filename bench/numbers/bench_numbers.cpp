// Telephone numbers to E.164 as the gateway screens them with [numbers]: 1,000,000 numbers written in
// the forms people use (national with blanks, "+44", "00 44", brackets, one in twenty invalid), one
// thread. Prints the median of 3 runs as numbers per second, by the wall clock and by processor
// time, for the number alone (toE164) and for whole requests of 10,000 recipients screened with
// repeats found (screenRecipients), beside the screening without [numbers] (as received) for scale.
// Usage: bench_numbers [count] [region]
#include "coding/phonenumbers.h"
#include "wire/screening.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStringList>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <random>

#include <time.h>
#include <vector>

namespace {

constexpr int runs = 3;
constexpr int perRequest = 10000;

QStringList writtenNumbers(int count)
{
    std::mt19937 random(20261218u);
    std::uniform_int_distribution<int> pick(0, 99);
    std::uniform_int_distribution<int> last(0, 999999);
    QStringList numbers;
    numbers.reserve(count);
    for (int i = 0; i < count; ++i) {
        const QString six = QString::number(last(random)).rightJustified(6, u'0');
        const int kind = pick(random);
        if (kind < 5)
            numbers.append(QStringLiteral("0770") + six.first(2)); // too short
        else if (kind < 35)
            numbers.append(QStringLiteral("07700 ") + six);
        else if (kind < 60)
            numbers.append(QStringLiteral("+447700") + six);
        else if (kind < 75)
            numbers.append(QStringLiteral("0044 7700 ") + six);
        else if (kind < 90)
            numbers.append(QStringLiteral("(07700) ") + six.first(3) + u'-' + six.sliced(3));
        else
            numbers.append(QStringLiteral("+44 20 79") + six);
    }
    return numbers;
}

double cpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// The median of the runs' wall-clock seconds, and of their processor seconds (the figure that holds
// on a machine busy with other work).
struct Seconds {
    double wall = 0;
    double cpu = 0;
};

Seconds medianSeconds(const std::function<void()> &work)
{
    std::vector<double> wall;
    std::vector<double> cpu;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        const double cpuBefore = cpuSeconds();
        timer.start();
        work();
        wall.push_back(double(timer.nsecsElapsed()) / 1e9);
        cpu.push_back(cpuSeconds() - cpuBefore);
    }
    std::sort(wall.begin(), wall.end());
    std::sort(cpu.begin(), cpu.end());
    return {wall[runs / 2], cpu[runs / 2]};
}

void printRate(const char *what, int count, Seconds seconds, const QString &note)
{
    std::printf("  %-30s %8.3f s wall %10.0f numbers/s   %8.3f s processor %10.0f numbers/s  %s\n", what, seconds.wall,
                count / seconds.wall, seconds.cpu, count / seconds.cpu, qPrintable(note));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    const int count = arguments.size() > 1 ? arguments.at(1).toInt() : 1000000;
    const QString region = arguments.size() > 2 ? arguments.at(2) : QStringLiteral("GB");
    if (count <= 0 || !server::isKnownRegion(region)) {
        std::fprintf(stderr, "usage: bench_numbers [count] [region]\n");
        return 1;
    }
    const QStringList numbers = writtenNumbers(count);
    QStringList requests;
    for (int at = 0; at < count; at += perRequest)
        requests.append(numbers.mid(at, perRequest).join(u','));

    qsizetype valid = 0;
    const Seconds alone = medianSeconds([&] {
        valid = 0;
        for (const QString &number : numbers)
            valid += server::toE164(number, region).has_value();
    });
    qsizetype kept = 0;
    const auto screen = [&](const server::NumberSettings &settings) {
        return medianSeconds([&] {
            kept = 0;
            for (const QString &list : requests)
                kept += server::screenRecipients(list, settings).kept.size();
        });
    };
    const Seconds screened = screen(server::NumberSettings{region});
    const qsizetype keptScreened = kept;
    const Seconds asReceived = screen(server::NumberSettings{});

    std::printf("%d numbers, region %s, median of %d runs, one thread\n", count, qPrintable(region), runs);
    printRate("toE164 alone", count, alone, QStringLiteral("(%1 valid)").arg(valid));
    printRate("screened, 10,000 a request", count, screened, QStringLiteral("(%1 kept)").arg(keptScreened));
    printRate("as received (no [numbers])", count, asReceived, QString());
    return 0;
}
