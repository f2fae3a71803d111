// Accepting: requests per second that velmora-gateway accepts (password check, debit, queue, commit,
// reply) with 1, 8 and 32 clients at once, on SQLite and, when bench/accept.sh started a cluster, on
// PostgreSQL. Each request is one connection and one recipient, as the client sends them.
// bench_accept [REQUESTS]   (VELMORA_BENCH_PG_STATE: the folder pgcluster.sh start wrote)
#include "gatewayprocess.h"
#include "requestburst.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>
#include <QUuid>

#include <functional>
#include <optional>

namespace {

// Shared by main, measure and the burst calls, which all write through this one buffer, so their
// lines stay in order.
QTextStream out(stdout);

// Looks up one KEY=VALUE line of pg.env, reading the file afresh on each call; the first match
// wins. An unreadable file and an absent key both give an empty string.
QString env(const QString &state, const QString &key)
{
    QFile file(state + QStringLiteral("/pg.env"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    for (const QByteArray &line : file.readAll().split('\n')) {
        // The '=' is part of the match, so a key that is only the start of a longer one does not
        // match. For PGPORT, mid(7) skips the six letters and the '='.
        if (line.startsWith(key.toUtf8() + '='))
            return QString::fromUtf8(line.mid(key.size() + 1));
    }
    return {};
}

// Runs the gateway program to its end, with the password handed over in the environment rather
// than among the arguments.
bool run(const QStringList &arguments, const QByteArray &password = {})
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (!password.isEmpty())
        environment.insert(QStringLiteral("VELMORA_GATEWAY_PASSWORD"), QString::fromUtf8(password));
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(VELMORA_GATEWAY_PROGRAM), arguments);
    // A program that cannot start, one still running after 60 seconds and a non-zero exit code all
    // come back as false.
    return process.waitForFinished(60000) && process.exitCode() == 0;
}

// One fresh store, one gateway, one run per level of concurrency.
void measure(const QString &name, const std::function<QByteArray()> &freshStore, int total)
{
    // A failed setup step returns, which drops the remaining levels for this store too.
    for (const int parallel : {1, 8, 32}) {
        const QByteArray storeSection = freshStore();
        if (storeSection.isEmpty()) {
            out << name << ": cannot make a fresh store\n";
            return;
        }
        // Declared before the gateway, so it is destroyed after it and the folder outlives the
        // gateway object.
        QTemporaryDir dir;
        const QString config = dir.filePath(QStringLiteral("gateway.ini"));
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly))
            return;
        // Port 0 lets the system pick a free port, read back later through gateway.port(). The
        // store section must end with a newline, because the next header follows it directly.
        file.write("[gateway]\nlisten = 127.0.0.1:0\n" + storeSection + "[delivery]\noutbox = outbox.jsonl\n");
        // Closing flushes the settings to disk before another process reads them.
        file.close();
        // The name and password must match the user=bench&pass=pw that burst() writes into each
        // request.
        if (!run({"account", "add", "bench", "--credits", "2000000000", "--config", config}, "pw")) {
            out << name << ": cannot add the account\n";
            return;
        }
        GatewayProcess gateway(QStringLiteral(VELMORA_GATEWAY_PROGRAM), {"--config", config});
        if (!gateway.waitReady()) {
            out << name << ": the gateway did not start\n";
            return;
        }
        const quint16 port = gateway.port();
        // The first login pays for the Argon2id check; the rest reuse it.
        bench::burst(port, bench::Connection::Plain, 1, 1, out);
        const std::optional<bench::Burst> run = bench::burst(port, bench::Connection::Plain, total, parallel, out);
        // A failed burst has already printed its own line, so only this row is left out and the
        // next level still runs. 2000 requests in 4 s print as 500 requests/s.
        if (run)
            out << QStringLiteral("%1  %2 clients  %3 requests  %4 s  %5 requests/s\n")
                       .arg(name, -10)
                       .arg(parallel, 2)
                       .arg(total)
                       .arg(run->seconds, 0, 'f', 2)
                       .arg(total / run->seconds, 0, 'f', 0);
        out.flush();
    }
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int total = argc > 1 ? QByteArray(argv[1]).toInt() : 2000;
    out << "velmora-gateway accepting, " << total << " one-recipient requests per run, each on its own connection\n";
    measure(
        QStringLiteral("sqlite"), [] { return QByteArray("[store]\npath = store.db\n"); }, total);
    const QString state = qEnvironmentVariable("VELMORA_BENCH_PG_STATE");
    // Skipping still exits with 0, so a run with SQLite alone counts as a success.
    if (state.isEmpty() || env(state, QStringLiteral("PGPORT")).isEmpty()) {
        out << "postgresql: skipped (run bench/accept.sh to start a throwaway cluster)\n";
        return 0;
    }
    QFile password(env(state, QStringLiteral("PGPASSWORDFILE")));
    if (!password.open(QIODevice::ReadOnly))
        return 1;
    // Trimming drops a trailing newline, which would otherwise become part of PGPASSWORD.
    const QString secret = QString::fromUtf8(password.readAll()).trimmed();
    // Each run gets a database of its own; the gateway makes its tables on first start.
    const auto freshDatabase = [&]() -> QByteArray {
        // Id128 gives 32 hex digits without braces or hyphens, so the name needs no quoting in the
        // SQL; at 37 characters it is within PostgreSQL's 63-byte limit.
        const QString database = QStringLiteral("bench") + QUuid::createUuid().toString(QUuid::Id128);
        QProcess psql;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("PGPASSWORD"), secret);
        psql.setProcessEnvironment(environment);
        // Connects to the existing postgres database, since the new one is not there yet.
        psql.start(QStringLiteral("psql"),
                   {"-h", "127.0.0.1", "-p", env(state, "PGPORT"), "-U", env(state, "PGUSER"), "-d", "postgres", "-qc",
                    "CREATE DATABASE " + database});
        // The empty result makes measure() report the failure and stop.
        if (!psql.waitForFinished(60000) || psql.exitCode() != 0)
            return {};
        // The gateway gets the path of the password file, while psql got the password itself.
        return "[store]\ndriver = postgresql\nhost = 127.0.0.1\nport = " + env(state, "PGPORT").toUtf8()
            + "\ndatabase = " + database.toUtf8() + "\nuser = " + env(state, "PGUSER").toUtf8()
            + "\npassword-file = " + env(state, "PGPASSWORDFILE").toUtf8() + "\n";
    };
    measure(QStringLiteral("postgresql"), freshDatabase, total);
    return 0;
}
