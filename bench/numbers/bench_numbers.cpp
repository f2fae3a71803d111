// Telephone numbers to E.164 as the gateway screens them with [numbers]: 1,000,000 numbers written in
// the forms people use (national with blanks, "+44", "00 44", brackets, one in twenty invalid), one
// thread. Prints the median of 3 runs as numbers per second, for the number alone (toE164) and for
// whole requests of 10,000 recipients screened with repeats found (screenRecipients), beside the
// screening without [numbers] (as received) for scale.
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

double medianSeconds(const std::function<void()> &work)
{
    std::vector<double> seconds;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        work();
        seconds.push_back(double(timer.nsecsElapsed()) / 1e9);
    }
    std::sort(seconds.begin(), seconds.end());
    return seconds[runs / 2];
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
    const double alone = medianSeconds([&] {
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
    const double screened = screen(server::NumberSettings{region});
    const qsizetype keptScreened = kept;
    const double asReceived = screen(server::NumberSettings{});

    std::printf("%d numbers, region %s, median of %d runs, one thread\n", count, qPrintable(region), runs);
    std::printf("  toE164 alone:                  %8.3f s  %10.0f numbers/s  (%lld valid)\n", alone, count / alone,
                static_cast<long long>(valid));
    std::printf("  screened, requests of %d: %8.3f s  %10.0f numbers/s  (%lld kept)\n", perRequest, screened,
                count / screened, static_cast<long long>(keptScreened));
    std::printf("  as received (no [numbers]):    %8.3f s  %10.0f numbers/s\n", asReceived, count / asReceived);
    return 0;
}
