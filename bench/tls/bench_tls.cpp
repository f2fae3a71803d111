// TLS against plain: requests per second that one velmora-gateway accepts on its TLS port and on its
// plain port, side by side, with 1, 8 and 32 clients at once, each request its own connection as the
// window makes them; and what the handshake adds to a request's time at the 95th percentile. The
// certificate is self-signed with an ECDSA P-256 key (openssl), the store SQLite. Beside them, the
// same clients against OpenSSL alone with one context: what a TLS request costs at the least here,
// and so the highest TLS/plain any server could reach with the gateway's plain cost behind it.
// bench_tls [REQUESTS]
#include "gatewayprocess.h"
#include "onecontextserver.h"
#include "requestburst.h"
#include "testcertificates.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <optional>
#include <vector>

#include <unistd.h>

namespace {

QTextStream out(stdout);

double percentile(std::vector<double> values, double share)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values.at(std::min(values.size() - 1, size_t(share * double(values.size()))));
}

// The CPU time the process has used, user and system, in ms: a figure the load of other programs on
// the machine does not change as much as it changes the wall clock.
double cpuMs(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = stat.readAll();
    // The fields after the command name, which is in parentheses and may hold blanks.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    const double ticks = fields.value(11).toDouble() + fields.value(12).toDouble(); // utime, stime
    return ticks * 1000.0 / double(sysconf(_SC_CLK_TCK));
}

bool addAccount(const QString &config)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("VELMORA_GATEWAY_PASSWORD"), QStringLiteral("pw"));
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(VELMORA_GATEWAY_PROGRAM),
                  {"account", "add", "bench", "--credits", "2000000000", "--config", config});
    return process.waitForFinished(60000) && process.exitCode() == 0;
}

// One fresh store and gateway per level of concurrency; plain then TLS on it.
bool measure(const TestCertificates &certificates, int parallel, int total)
{
    QTemporaryDir dir;
    const QString config = dir.filePath(QStringLiteral("gateway.ini"));
    QFile file(config);
    const TestCertificates::Pair self = certificates.selfSigned();
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write("[gateway]\nlisten = 127.0.0.1:0\ntls-listen = 127.0.0.1:0\ncertificate = " + self.certificate.toUtf8()
               + "\nprivate-key = " + self.key.toUtf8()
               + "\nmax-connections-per-address = 1000\n[store]\npath = store.db\n[delivery]\noutbox = outbox.jsonl\n");
    file.close();
    if (!addAccount(config)) {
        out << "cannot add the account\n";
        return false;
    }
    GatewayProcess gateway(QStringLiteral(VELMORA_GATEWAY_PROGRAM), {"--config", config});
    if (!gateway.waitReady() || !gateway.waitTlsReady()) {
        out << "the gateway did not start\n";
        return false;
    }
    // The first login pays for the Argon2id check; the rest reuse it.
    bench::burst(gateway.port(), bench::Connection::PlainOnSsl, 1, 1, out);
    const qint64 pid = gateway.process().processId();
    const double cpuBefore = cpuMs(pid);
    const std::optional<bench::Burst> plain
        = bench::burst(gateway.port(), bench::Connection::PlainOnSsl, total, parallel, out);
    const double cpuBetween = cpuMs(pid);
    const std::optional<bench::Burst> tls
        = bench::burst(gateway.tlsPort(), bench::Connection::Tls, total, parallel, out);
    const double cpuAfter = cpuMs(pid);
    OneContextServer floor(self.certificate, self.key);
    if (!floor.isReady()) {
        out << "OpenSSL alone did not start: " << floor.error() << "\n";
        return false;
    }
    floor.serve(total);
    const std::optional<bench::Burst> alone = bench::burst(floor.port(), bench::Connection::Tls, total, parallel, out);
    const double floorCpu = floor.finish() / total;
    if (!plain || !tls || !alone)
        return false;
    const double plainCpu = (cpuBetween - cpuBefore) / total;
    const double plainRate = total / plain->seconds;
    const double tlsRate = total / tls->seconds;
    const double readyPlain = percentile(plain->readyMs, 0.95);
    const double readyTls = percentile(tls->readyMs, 0.95);
    const double totalPlain = percentile(plain->totalMs, 0.95);
    const double totalTls = percentile(tls->totalMs, 0.95);
    out << QStringLiteral(
               "| %1 | %2 | %3 | %4 | %5 ms | %6 ms | %7 ms | %8 ms | %9 ms | %10 ms | %11 ms | %12 | %13 ms | "
               "%14 |\n")
               .arg(parallel)
               .arg(plainRate, 0, 'f', 0)
               .arg(tlsRate, 0, 'f', 0)
               .arg(tlsRate / plainRate, 0, 'f', 2)
               .arg(readyPlain, 0, 'f', 2)
               .arg(readyTls, 0, 'f', 2)
               .arg(totalPlain, 0, 'f', 2)
               .arg(totalTls, 0, 'f', 2)
               .arg(totalTls - totalPlain, 0, 'f', 2)
               .arg(plainCpu, 0, 'f', 2)
               .arg((cpuAfter - cpuBetween) / total, 0, 'f', 2)
               .arg(total / alone->seconds, 0, 'f', 0)
               .arg(floorCpu, 0, 'f', 2)
               .arg(plainCpu / (plainCpu + floorCpu), 0, 'f', 2);
    if (parallel == 1)
        out << "(TLS session: " << tls->session << ")\n";
    out.flush();
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int total = argc > 1 ? QByteArray(argv[1]).toInt() : 1000;
    const TestCertificates certificates;
    if (!certificates.isReady()) {
        out << "no certificate: " << certificates.error() << "\n";
        return 1;
    }
    out << "velmora-gateway, TLS port against plain port: " << total
        << " one-recipient requests per run, each on its own connection; self-signed certificate, ECDSA P-256 key; "
           "SQLite store. p95: 95th percentile; ready: connected (plain) or handshake done (TLS); request: from "
           "connect to the gateway's close after its reply. OpenSSL alone: one thread with one context for every "
           "connection, answering each request with a fixed line; best TLS/plain: the gateway's plain CPU per request "
           "over that plus OpenSSL alone's, the most a TLS port in front of the gateway could reach on these two "
           "cores.\n\n"
        << "| clients | plain req/s | TLS req/s | TLS/plain | p95 ready plain | p95 ready TLS | p95 request plain | "
           "p95 request TLS | TLS adds (p95) | gateway CPU per request plain | gateway CPU per request TLS | "
           "OpenSSL alone req/s | OpenSSL alone CPU per request | best TLS/plain |\n"
           "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n";
    for (const int parallel : {1, 8, 32}) {
        if (!measure(certificates, parallel, total))
            return 1;
    }
    return 0;
}
