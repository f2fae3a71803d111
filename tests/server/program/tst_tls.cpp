// velmora-gateway's TLS port, the program run for real on 127.0.0.1 with certificates made by openssl:
// plain and TLS served by one gateway, velmora-send over TLS, handshakes that fail or stall closed
// while an honest client is served, the private key's rules, SIGHUP with a renewed or a broken pair,
// and junk fed to the port without end to its service.
#include "closedport.h"
#include "gatewayprocess.h"
#include "gatewayrun.h"
#include "testcertificates.h"
#include "testfiles.h"
#include "timelimits.h"

#include "common/fingerprint.h"

#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <csignal>
#include <memory>
#include <vector>

namespace {

// The gateway's idle limit in these tests: long enough for an honest handshake on a loaded machine.
const int idleMs = timelimits::within(3000);
const QByteArray password = "Tls-test-pw";
const QByteArray request = "user=demo&pass=" + password + "&smsto=07700900001&smsmsg=Hi&smsfrom=Shop|";
const QByteArray progressLines = "Connected to Velmora gateway\r\nProcessing request\r\n";

using testfiles::readFile;
using testfiles::writeFile;

int waitMs()
{
    return timelimits::within(20000);
}

bool copyFile(const QString &from, const QString &to, QFile::Permissions mode = QFile::ReadOwner | QFile::WriteOwner)
{
    const QByteArray bytes = readFile(from);
    return !bytes.isEmpty() && writeFile(to, bytes) && QFile::setPermissions(to, mode);
}

// One TLS exchange as a client that checks the certificate by its fingerprint afterwards.
struct TlsExchange {
    bool encrypted = false;
    QByteArray fingerprint; // SHA-256 of the certificate the gateway showed
    QSsl::SslProtocol protocol = QSsl::UnknownProtocol;
    QByteArray received;
};

TlsExchange exchangeTls(quint16 port, const QByteArray &bytes, QSsl::SslProtocol asked = QSsl::SecureProtocols)
{
    TlsExchange result;
    QSslSocket socket;
    QSslConfiguration configuration = socket.sslConfiguration();
    configuration.setProtocol(asked);
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    socket.setSslConfiguration(configuration);
    QObject::connect(&socket, &QSslSocket::readyRead, &socket, [&] { result.received += socket.readAll(); });
    QObject::connect(&socket, &QSslSocket::encrypted, &socket, [&] {
        result.encrypted = true;
        result.fingerprint = socket.peerCertificate().digest(QCryptographicHash::Sha256);
        result.protocol = socket.sessionProtocol();
        socket.write(bytes);
    });
    socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
    [[maybe_unused]] const bool ended
        = QTest::qWaitFor([&] { return socket.state() == QAbstractSocket::UnconnectedState; }, waitMs());
    return result;
}

// The first bytes a real client sends: its ClientHello, caught by a listener that never answers.
QByteArray clientHello()
{
    QTcpServer catcher;
    if (!catcher.listen(QHostAddress::LocalHost, 0))
        return {};
    QSslSocket client;
    client.connectToHostEncrypted(QStringLiteral("127.0.0.1"), catcher.serverPort());
    QByteArray hello;
    QTcpSocket *caught = nullptr;
    [[maybe_unused]] const bool done = QTest::qWaitFor(
        [&] {
            if (!caught)
                caught = catcher.nextPendingConnection();
            if (caught)
                hello += caught->readAll();
            // The record's length is in its header: wait for the whole of it.
            return hello.size() >= 5 && hello.size() >= 5 + ((uchar(hello.at(3)) << 8) | uchar(hello.at(4)));
        },
        waitMs());
    client.abort();
    return hello;
}

} // namespace

class TestTls : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void servesPlainAndTls_data();
    void servesPlainAndTls();
    void servesOnlyTlsWhenOnlyTlsIsNamed();
    void velmoraSendSendsOverTls();
    void closesHandshakesThatGoNowhere_data();
    void closesHandshakesThatGoNowhere();
    void refusesPairAtStart_data();
    void refusesPairAtStart();
    void readsPairAgainOnHangup_data();
    void readsPairAgainOnHangup();
    void keepsServingThroughJunk();
    void servesDeliveryReportsOverTls();

private:
    // Writes the configuration (the pair copied in as cert.pem and key.pem), adds the account and
    // starts the gateway; false when it did not start.
    bool startGateway(bool plain = true);
    [[nodiscard]] quint16 tlsPort() const;
    [[nodiscard]] int failuresLoggedFor(quint16 clientPort) const;

    std::unique_ptr<TestCertificates> m_certificates;
    QByteArray m_hello;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<GatewayProcess> m_gateway;
};

void TestTls::initTestCase()
{
    m_certificates = std::make_unique<TestCertificates>();
    if (!m_certificates->isReady())
        QSKIP(qPrintable("no certificates for the test: " + m_certificates->error()));
    m_hello = clientHello();
    QVERIFY2(m_hello.size() > 100, m_hello.toHex().constData());
}

void TestTls::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    const TestCertificates::Pair self = m_certificates->selfSigned();
    QVERIFY(copyFile(self.certificate, m_dir->filePath("cert.pem"),
                     QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));
    QVERIFY(copyFile(self.key, m_dir->filePath("key.pem")));
}

void TestTls::cleanup()
{
    m_gateway.reset();
    m_dir.reset();
}

bool TestTls::startGateway(bool plain)
{
    QByteArray config = "[gateway]\n";
    if (plain)
        config += "listen = 127.0.0.1:0\n";
    config += "tls-listen = 127.0.0.1:0\ncertificate = cert.pem\nprivate-key = key.pem\nidle-timeout = "
        + QByteArray::number(idleMs) + "ms\n[store]\npath = store.db\n[delivery]\noutbox = outbox.jsonl\n";
    const QString file = m_dir->filePath("gateway.ini");
    if (!writeFile(file, config))
        return false;
    if (runProgram({"account", "add", "demo", "--credits", "1000", "--config", file}, password).status != 0)
        return false;
    m_gateway = std::make_unique<GatewayProcess>(QStringLiteral(VELMORA_GATEWAY_PROGRAM), QStringList{"--config", file},
                                                 m_dir->path());
    return (!plain || m_gateway->waitReady()) && m_gateway->waitTlsReady();
}

quint16 TestTls::tlsPort() const
{
    return m_gateway->tlsPort();
}

// The gateway's log lines that say a handshake from this client port failed.
int TestTls::failuresLoggedFor(quint16 clientPort) const
{
    return int(m_gateway->out().count("127.0.0.1:" + QByteArray::number(clientPort) + ": TLS handshake failed"));
}

void TestTls::servesPlainAndTls_data()
{
    QTest::addColumn<bool>("tls");
    QTest::addColumn<QSsl::SslProtocol>("protocol");
    QTest::newRow("the plain port") << false << QSsl::UnknownProtocol;
    QTest::newRow("the TLS port, the newest TLS") << true << QSsl::SecureProtocols;
    QTest::newRow("the TLS port, a TLS 1.2 client") << true << QSsl::TlsV1_2;
}

// One gateway, both ports, the same request and the same reply lines; only the TLS port's bytes are
// encrypted, with the certificate configured.
void TestTls::servesPlainAndTls()
{
    QFETCH(bool, tls);
    QFETCH(QSsl::SslProtocol, protocol);
    QVERIFY(startGateway());
    QVERIFY(tlsPort() != 0);
    QVERIFY(tlsPort() != m_gateway->port());

    QByteArray received;
    if (tls) {
        const TlsExchange exchange = exchangeTls(tlsPort(), request, protocol);
        QVERIFY(exchange.encrypted);
        QCOMPARE(exchange.fingerprint, m_certificates->selfSigned().fingerprint());
        if (protocol == QSsl::TlsV1_2)
            QCOMPARE(exchange.protocol, QSsl::TlsV1_2);
        received = exchange.received;
    } else {
        QTcpSocket socket;
        QObject::connect(&socket, &QTcpSocket::readyRead, &socket, [&] { received += socket.readAll(); });
        socket.connectToHost(QHostAddress::LocalHost, m_gateway->port());
        socket.write(request);
        QVERIFY(QTest::qWaitFor([&] { return socket.state() == QAbstractSocket::UnconnectedState; }, waitMs()));
    }
    QCOMPARE(received, progressLines + "00 Accepted, queued ok 999 Credits left\r\n");
    QVERIFY(
        QTest::qWaitFor([&] { return testfiles::outboxLines(m_dir->filePath("outbox.jsonl")).size() == 1; }, waitMs()));
    // The certificate is named where the operator reads it.
    QVERIFY2(
        m_gateway->out().contains("SHA-256 fingerprint "
                                  + common::formatFingerprint(m_certificates->selfSigned().fingerprint()).toLatin1()),
        m_gateway->out().constData());
}

// tls-listen without listen: no plain port at all, and the port file names the TLS port.
void TestTls::servesOnlyTlsWhenOnlyTlsIsNamed()
{
    QVERIFY(startGateway(false));
    QVERIFY(!m_gateway->out().contains("velmora-gateway listening on "));
    const TlsExchange exchange = exchangeTls(tlsPort(), request);
    QVERIFY(exchange.encrypted);
    QCOMPARE(exchange.received, progressLines + "00 Accepted, queued ok 999 Credits left\r\n");
}

// The real client: velmora-send with TLS against the gateway's own port, the certificate trusted by
// the fingerprint the gateway printed.
void TestTls::velmoraSendSendsOverTls()
{
    QVERIFY(startGateway());
    const QRegularExpression printed(QStringLiteral("SHA-256 fingerprint (SHA256:[0-9A-F:]{95})"));
    const QRegularExpressionMatch fingerprint = printed.match(QString::fromLocal8Bit(m_gateway->out()));
    QVERIFY(fingerprint.hasMatch());
    QProcess tool;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("VELMORA_PASSWORD", QString::fromLatin1(password));
    tool.setProcessEnvironment(env);
    tool.setStandardInputFile(QProcess::nullDevice());
    tool.setWorkingDirectory(m_dir->path());
    tool.start(QStringLiteral(VELMORA_SEND_PROGRAM),
               {"--server", "127.0.0.1", "--port", QString::number(tlsPort()), "--user", "demo", "--to", "07700900001",
                "--message", "Hi", "--sender", "Shop", "--tls-fingerprint", fingerprint.captured(1)});
    QVERIFY(tool.waitForFinished(waitMs()));
    const QByteArray out = tool.readAllStandardOutput();
    const QByteArray err = tool.readAllStandardError();
    QCOMPARE(tool.exitCode(), 0);
    QVERIFY2(out.contains("00 Accepted, queued ok 999 Credits left"), out.constData());
    QVERIFY2(err.contains("The connection is encrypted with TLS 1.3."), err.constData());
}

void TestTls::closesHandshakesThatGoNowhere_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason"); // what the gateway's one log line says
    QTest::newRow("a plain request on the TLS port") << "plain"
                                                     << "not a TLS client";
    QTest::newRow("a ClientHello cut short") << "truncated" << QString("no handshake within %1 ms").arg(idleMs);
    QTest::newRow("a connection that never says anything")
        << "silent" << QString("no handshake within %1 ms").arg(idleMs);
    QTest::newRow("a TLS record of junk") << "junk"
                                          << "Error during SSL handshake";
}

// Each is closed by the gateway (within its idle limit) and logged once with the client's address
// and port, while an honest TLS client started after it is served meanwhile.
void TestTls::closesHandshakesThatGoNowhere()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    QVERIFY(startGateway());

    QTcpSocket bad;
    bad.connectToHost(QHostAddress::LocalHost, tlsPort());
    QVERIFY(bad.waitForConnected(waitMs()));
    const quint16 badPort = bad.localPort(); // gone once the connection is closed
    if (kind == "plain")
        bad.write(request);
    else if (kind == "truncated")
        bad.write(m_hello.first(m_hello.size() / 2));
    else if (kind == "junk")
        bad.write(QByteArray::fromHex("1603010010") + QByteArray(16, '\xa5'));
    bad.flush();

    const TlsExchange honest = exchangeTls(tlsPort(), request);
    QVERIFY(honest.encrypted);
    QCOMPARE(honest.received, progressLines + "00 Accepted, queued ok 999 Credits left\r\n");

    QVERIFY(QTest::qWaitFor([&] { return bad.state() == QAbstractSocket::UnconnectedState; }, waitMs()));
    QVERIFY2(!bad.readAll().contains("Connected to Velmora gateway"), "the gateway answered outside TLS");
    QVERIFY(QTest::qWaitFor([&] { return failuresLoggedFor(badPort) > 0; }, waitMs()));
    QTest::qWait(200); // a second line for the same connection would follow at once
    QCOMPARE(failuresLoggedFor(badPort), 1);
    const QByteArray logged = m_gateway->out();
    const qsizetype at = logged.indexOf("127.0.0.1:" + QByteArray::number(badPort) + ": TLS handshake failed");
    const QByteArray line = logged.mid(at, logged.indexOf('\n', at) - at);
    QVERIFY2(line.contains(reason.toLatin1()), line.constData());
    QVERIFY(m_gateway->running());
}

void TestTls::refusesPairAtStart_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("message");
    QTest::newRow("key readable by its group")
        << "group"
        << "the TLS private key \"%DIR%/key.pem\" can be read or written by other users than its owner";
    QTest::newRow("key readable by everyone")
        << "others"
        << "the TLS private key \"%DIR%/key.pem\" can be read or written by other users than its owner";
    QTest::newRow("key of another certificate")
        << "otherkey"
        << "the TLS private key \"%DIR%/key.pem\" does not belong to the certificate \"%DIR%/cert.pem\"";
    QTest::newRow("certificate file without a certificate")
        << "nocert"
        << "the TLS certificate \"%DIR%/cert.pem\" holds no PEM certificate";
    QTest::newRow("key file missing") << "nokey"
                                      << "cannot read the TLS private key \"%DIR%/key.pem\"";
}

// The gateway does not start, and says why, with status 1.
void TestTls::refusesPairAtStart()
{
    QFETCH(QString, change);
    QFETCH(QString, message);
    const QString key = m_dir->filePath("key.pem");
    if (change == "group")
        QVERIFY(QFile::setPermissions(key, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
    else if (change == "others")
        QVERIFY(QFile::setPermissions(key, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));
    else if (change == "otherkey")
        QVERIFY(writeFile(key, readFile(m_certificates->renewed().key)));
    else if (change == "nocert")
        QVERIFY(writeFile(m_dir->filePath("cert.pem"), "not a certificate\n"));
    else if (change == "nokey")
        QVERIFY(QFile::remove(key));

    const Finished run
        = runProgram({"--tls-listen", "127.0.0.1:0", "--certificate", m_dir->filePath("cert.pem"), "--private-key", key,
                      "--account", "demo:pw:1", "--outbox", m_dir->filePath("o.jsonl")});
    QCOMPARE(run.status, 1);
    QVERIFY2(run.err.startsWith("velmora-gateway: " + message.replace("%DIR%", m_dir->path()).toUtf8()),
             run.err.constData());
    QVERIFY(!run.out.contains("listening"));
}

void TestTls::readsPairAgainOnHangup_data()
{
    QTest::addColumn<QString>("renewal");
    QTest::addColumn<bool>("taken"); // the new certificate is shown from then on
    QTest::addColumn<QString>("said");
    QTest::newRow("a renewed certificate and key")
        << "renewed" << true << "SIGHUP: new connections get the TLS certificate";
    QTest::newRow("a broken certificate file")
        << "broken" << false
        << "SIGHUP: keeping the TLS certificate in use (SHA-256 fingerprint %OLD%): the TLS "
           "certificate \"%DIR%/cert.pem\" holds no PEM certificate";
    QTest::newRow("a new certificate with the old key")
        << "halfway" << false
        << "SIGHUP: keeping the TLS certificate in use (SHA-256 fingerprint %OLD%): the TLS private key "
           "\"%DIR%/key.pem\" does not belong to the certificate \"%DIR%/cert.pem\"";
    QTest::newRow("a key others may read")
        << "readable" << false
        << "SIGHUP: keeping the TLS certificate in use (SHA-256 fingerprint %OLD%): the TLS private key "
           "\"%DIR%/key.pem\" can be read or written by other users than its owner";
}

void TestTls::readsPairAgainOnHangup()
{
    QFETCH(QString, renewal);
    QFETCH(bool, taken);
    QFETCH(QString, said);
    QVERIFY(startGateway());
    const QByteArray old = m_certificates->selfSigned().fingerprint();
    const QByteArray renewed = m_certificates->renewed().fingerprint();
    QCOMPARE(exchangeTls(tlsPort(), request).fingerprint, old);

    const QString cert = m_dir->filePath("cert.pem");
    const QString key = m_dir->filePath("key.pem");
    if (renewal == "renewed" || renewal == "halfway")
        QVERIFY(writeFile(cert, readFile(m_certificates->renewed().certificate)));
    if (renewal == "renewed")
        QVERIFY(writeFile(key, readFile(m_certificates->renewed().key)));
    if (renewal == "broken")
        QVERIFY(writeFile(cert, "-----BEGIN CERTIFICATE-----\ncut short\n"));
    if (renewal == "readable") {
        QVERIFY(writeFile(cert, readFile(m_certificates->renewed().certificate)));
        QVERIFY(writeFile(key, readFile(m_certificates->renewed().key)));
        QVERIFY(QFile::setPermissions(key, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther));
    }
    ::kill(pid_t(m_gateway->process().processId()), SIGHUP);
    QVERIFY(QTest::qWaitFor([&] { return m_gateway->out().contains("SIGHUP: "); }, waitMs()));
    said.replace("%DIR%", m_dir->path()).replace("%OLD%", common::formatFingerprint(old));
    QVERIFY2(m_gateway->out().contains(said.toUtf8()), m_gateway->out().constData());

    const TlsExchange after = exchangeTls(tlsPort(), request);
    QVERIFY(after.encrypted);
    QCOMPARE(after.fingerprint, taken ? renewed : old);
    QCOMPARE(after.received, progressLines + "00 Accepted, queued ok 998 Credits left\r\n");
    QVERIFY(m_gateway->running());
}

// Not a libFuzzer target (the path under test is a socket, not a function of bytes): rounds of
// connections, many at once, each sending random bytes, a ClientHello cut at a random point, or
// one with random bytes changed, then leaving or staying quiet. After each round an honest client is
// served. The seed is printed, so a failing round can be run again.
void TestTls::keepsServingThroughJunk()
{
    QVERIFY(startGateway());
    const quint32 seed = qEnvironmentVariableIsSet("VELMORA_TLS_JUNK_SEED")
        ? quint32(qEnvironmentVariableIntValue("VELMORA_TLS_JUNK_SEED"))
        : QRandomGenerator::global()->generate();
    qInfo("junk seed %u (VELMORA_TLS_JUNK_SEED runs it again)", seed);
    QRandomGenerator random(seed);
    const auto randomBytes = [&](int size) {
        QByteArray bytes(size, '\0');
        for (char &byte : bytes)
            byte = char(random.bounded(256));
        return bytes;
    };
    int served = 0;
    std::vector<std::unique_ptr<QTcpSocket>> junk;
    // More at once than QSslServer's 30 pending connections by default, whose limit, once reached,
    // stopped the port accepting.
    for (int round = 0; round < 4; ++round) {
        for (int i = 0; i < 40; ++i) {
            auto socket = std::make_unique<QTcpSocket>();
            socket->connectToHost(QHostAddress::LocalHost, tlsPort());
            QByteArray bytes;
            switch (random.bounded(4)) {
            case 0:
                bytes = randomBytes(1 + random.bounded(600));
                break;
            case 1:
                bytes = m_hello.first(random.bounded(int(m_hello.size())));
                break;
            case 2:
                bytes = m_hello;
                for (int flips = 1 + random.bounded(8); flips > 0; --flips)
                    bytes[random.bounded(int(bytes.size()))] = char(random.bounded(256));
                break;
            default:
                bytes = QByteArray::fromHex("16030100") + randomBytes(1 + random.bounded(300));
                break;
            }
            socket->write(bytes);
            if (random.bounded(2) == 0)
                QObject::connect(socket.get(), &QTcpSocket::bytesWritten, socket.get(),
                                 [raw = socket.get()] { raw->disconnectFromHost(); });
            junk.push_back(std::move(socket));
        }
        QTest::qWait(50);
        const TlsExchange honest = exchangeTls(tlsPort(), request);
        QVERIFY2(honest.encrypted, qPrintable(QString("round %1, seed %2").arg(round).arg(seed)));
        QVERIFY(honest.received.contains("\r\n00 Accepted"));
        ++served;
        QVERIFY(m_gateway->running());
    }
    // Every junk connection ends: the port keeps no handshake past the idle limit.
    QVERIFY(QTest::qWaitFor(
        [&] {
            return std::all_of(junk.cbegin(), junk.cend(), [](const std::unique_ptr<QTcpSocket> &socket) {
                return socket->state() == QAbstractSocket::UnconnectedState;
            });
        },
        waitMs()));
    const TlsExchange last = exchangeTls(tlsPort(), request);
    QVERIFY(last.encrypted);
    QVERIFY(last.received.contains("\r\n00 Accepted"));
    QCOMPARE(served, 4);
}

// With [dlr] certificate and private-key, the port Kannel calls serves HTTPS: the gateway names its
// certificate and an https:// report URL, kannel-config gives Kannel an https:// get-url, a report
// with the store's token is taken over TLS, and SIGHUP reads that pair again too.
void TestTls::servesDeliveryReportsOverTls()
{
    const ClosedPort smsbox;
    QVERIFY2(smsbox.port() != 0, qPrintable(smsbox.error()));
    // kannel-config wants the port named: one found free, then given to the gateway; when another
    // program takes it in between, the gateway says so and another one is tried.
    quint16 reportPort = 0;
    QString file;
    QRegularExpressionMatch token;
    m_gateway.reset();
    for (int attempt = 0; attempt < 3 && !(m_gateway && m_gateway->running()); ++attempt) {
        {
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
            reportPort = probe.serverPort();
        }
        const QByteArray config
            = "[gateway]\nlisten = 127.0.0.1:0\n[store]\npath = store.db\n[delivery]\nbackend = kannel\n"
              "[kannel]\nsendsms-url = http://127.0.0.1:"
            + QByteArray::number(smsbox.port())
            + "/cgi-bin/sendsms\nusername = velmora\npassword = smsbox-pw\n[dlr]\nlisten = 127.0.0.1:"
            + QByteArray::number(reportPort) + "\ncertificate = cert.pem\nprivate-key = key.pem\n";
        file = m_dir->filePath("gateway.ini");
        QVERIFY(writeFile(file, config));
        const Finished printed = runProgram({"kannel-config", "--config", file});
        QCOMPARE(printed.status, 0);
        const QRegularExpression getUrl(
            QStringLiteral("get-url = \"https://127\\.0\\.0\\.1:%1/inbound\\?token=([0-9a-f]{64})&").arg(reportPort));
        token = getUrl.match(QString::fromUtf8(printed.out));
        QVERIFY2(token.hasMatch(), printed.out.constData());

        m_gateway = std::make_unique<GatewayProcess>(QStringLiteral(VELMORA_GATEWAY_PROGRAM),
                                                     QStringList{"--config", file}, m_dir->path());
        if (!m_gateway->waitReady())
            QVERIFY2(m_gateway->err().contains("already in use"), m_gateway->err().constData());
    }
    QVERIFY(m_gateway && m_gateway->running());
    QVERIFY2(m_gateway->out().contains(
                 "velmora-gateway delivery reports: https://127.0.0.1:" + QByteArray::number(reportPort) + "/dlr\n"),
             m_gateway->out().constData());
    QVERIFY(m_gateway->out().contains("velmora-gateway delivery-report port: TLS certificate for 127.0.0.1"));

    const QByteArray report = "GET /dlr?token=" + token.captured(1).toLatin1()
        + "&id=1&type=1&answer=stat%3ADELIVRD HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    const TlsExchange taken = exchangeTls(reportPort, report);
    QVERIFY(taken.encrypted);
    QCOMPARE(taken.fingerprint, m_certificates->selfSigned().fingerprint());
    QVERIFY2(taken.received.startsWith("HTTP/1.1 200 "), taken.received.constData());

    ::kill(pid_t(m_gateway->process().processId()), SIGHUP);
    QVERIFY(QTest::qWaitFor([&] { return m_gateway->out().contains("SIGHUP: "); }, waitMs()));
    QVERIFY2(m_gateway->out().contains("SIGHUP: delivery-report port: read the TLS certificate and key again; the "
                                       "certificate is the same"),
             m_gateway->out().constData());
    QVERIFY(m_gateway->running());
}

QTEST_GUILESS_MAIN(TestTls)
#include "tst_tls.moc"
