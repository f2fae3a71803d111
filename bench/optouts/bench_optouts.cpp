// Opt-outs at accept: the accept of one send to 10,000 recipients (screening against the opt-outs,
// pricing, debit and queue in one transaction) in a SQLite store holding 1,000,000 opt-outs, side by
// side with the same send in a store holding none. Goal: at most 1.2 times as long.
// bench_optouts [RECIPIENTS [OPTOUTS]]
#include "auth/passwords.h"
#include "ledger/store.h"
#include "wire/pricing.h"
#include "wire/screening.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

using namespace server;

QTextStream out(stdout);

// The index is padded to seven digits, so number(770, 12) gives "+447700000012". Different
// prefixes never give the same number, which keeps the recipients (770) apart from the stored
// opt-outs (771).
QString number(int prefix, int i)
{
    return QStringLiteral("+44%1%2").arg(prefix).arg(i, 7, 10, QChar(u'0'));
}

// Written straight into the file, in batches: the bench measures the accept, not the filling.
bool addOptOuts(const QString &file, int count)
{
    // Declared outside the block so that the result outlives the connection.
    bool done = false;
    {
        // The block ends the life of both db and query before removeDatabase, which must not run
        // while either still uses the connection.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("fill"));
        db.setDatabaseName(file);
        QSqlQuery query(db);
        // One transaction spans all batches. After a failed insert the loop stops and COMMIT is
        // skipped, so closing the connection rolls everything back.
        done = db.open() && query.exec(QStringLiteral("BEGIN"));
        // With a count of 1,200 the batches start at 0, 500 and 1,000, and std::min cuts the last
        // to 200 rows.
        for (int start = 0; done && start < count; start += 500) {
            QString sql = QStringLiteral("INSERT INTO optouts (number, account, since, inbound_id) VALUES ");
            for (int i = start; i < std::min(count, start + 500); ++i)
                sql += QStringLiteral("%1('%2', '%3', 0, 0)")
                           .arg(i == start ? QString() : QStringLiteral(","), number(771, i),
                                i % 2 ? QStringLiteral("bench") : QString());
            done = query.exec(sql);
        }
        done = done && query.exec(QStringLiteral("COMMIT"));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("fill"));
    return done;
}

// The hash is the one the account was added with; acceptOnce hands it to price with every send.
struct Place {
    std::unique_ptr<Store> store;
    QByteArray hash;
};

std::optional<Place> makeStore(const QString &file, int optOuts)
{
    Place place{std::make_unique<Store>(), hashPassword(QStringLiteral("pw"), HashCost::Minimal)};
    StoreSettings settings;
    settings.path = file;
    QString why;
    // The order matters: the store is opened first because addOptOuts inserts into a table it does
    // not create itself. The first step that fails skips the rest.
    if (!place.store->open(settings, &why)
        || place.store->books().addAccount(QStringLiteral("bench"), place.hash, 1000000000) != Books::Change::Done
        || (optOuts > 0 && !addOptOuts(file, optOuts))) {
        out << "cannot make the store: " << why << place.store->lastError() << Qt::endl;
        return std::nullopt;
    }
    return place;
}

// One send as the listener accepts it; its milliseconds, or -1.
double acceptOnce(Place &place, const QString &recipients)
{
    QElapsedTimer timer;
    timer.start();
    const Request request{QStringLiteral("bench"),
                          QStringLiteral("pw"),
                          recipients,
                          QStringLiteral("Sale today"),
                          QStringLiteral("Shop"),
                          false,
                          false};
    // Default settings name no region, so the numbers are screened as received.
    Screening screening = screenRecipients(request.recipients, NumberSettings());
    // A failed lookup ends the round with -1, before anything is priced or debited.
    const std::optional<QSet<QString>> optedOut = place.store->inbox().optedOut(request.user, screening.kept);
    if (!optedOut)
        return -1;
    // Must come before price, which works from the screening. Here no recipient matches an
    // opt-out, so both stores charge for the same number of recipients and differ only in what the
    // lookup has to search.
    leaveOut(screening, LeftOutReason::OptedOut, [&](const QString &each) { return optedOut->contains(each); });
    QList<Charge> charges{price(request, place.hash, screening)};
    place.store->intake().debitAndQueue(charges);
    // Read only after debitAndQueue has had the charge, so a refused send is not timed as an
    // accepted one.
    if (charges.first().verdict.code != Result::Accepted)
        return -1;
    return double(timer.nsecsElapsed()) / 1e6;
}

// Takes a copy, so the caller's order stays. Seven values give index 3, the fourth smallest; an
// even count gives the upper of the two middle ones. The list must not be empty.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int recipients = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 10000;
    const int optOuts = argc > 2 ? QString::fromLocal8Bit(argv[2]).toInt() : 1000000;
    // initPasswords has to succeed before makeStore hashes a password. Text that is not a number
    // reads as 0, which is refused for recipients but means no opt-outs for the second argument.
    if (!initPasswords() || recipients <= 0 || optOuts < 0)
        return 2;
    // Declared before the stores, so it is destroyed after them and removes the database files
    // once they are closed.
    QTemporaryDir dir;
    QStringList numbers;
    for (int i = 0; i < recipients; ++i)
        numbers.append(number(770, i));
    const QString list = numbers.join(u',');

    QElapsedTimer filling;
    filling.start();
    std::optional<Place> none = makeStore(dir.filePath(QStringLiteral("none.db")), 0);
    std::optional<Place> many = makeStore(dir.filePath(QStringLiteral("many.db")), optOuts);
    if (!none || !many)
        return 1;
    out << "stores made in " << filling.elapsed() / 1000.0 << " s (" << optOuts << " opt-outs in one)" << Qt::endl;
    constexpr int rounds = 7;
    std::vector<double> without, with;
    for (int round = 0; round < rounds; ++round) {
        // Taken in turns, so both stores grow alike and neither has the warmer cache for long.
        without.push_back(acceptOnce(*none, list));
        with.push_back(acceptOnce(*many, list));
        // One -1 ends the run, since it would sort to the front and shift the median.
        if (without.back() < 0 || with.back() < 0) {
            out << "a send was not accepted" << Qt::endl;
            return 1;
        }
    }
    const double a = median(without);
    const double b = median(with);
    out << "accept of one send to " << recipients << " recipients, median of " << rounds << " (SQLite):" << Qt::endl;
    out << "  no opt-outs stored:        " << a << " ms" << Qt::endl;
    out << "  " << optOuts << " opt-outs stored: " << b << " ms" << Qt::endl;
    // 12 ms against 10 ms prints 1.2. The goal is only printed: a higher ratio still exits with 0.
    out << "  ratio " << b / a << " (goal: at most 1.2)" << Qt::endl;
    return 0;
}
