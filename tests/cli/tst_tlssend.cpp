// Encrypted sends, the window (offscreen) and velmora-send side by side, over real TLS on 127.0.0.1:
// certificates made by openssl for the test, our real velmora-gateway's own TLS port for the send that
// goes through, TLS fronts that show the certificates it is refused for and pass a request to the
// gateway's plain port, and a recording relay before either that keeps every byte crossing the network.
// Each refusal ends with "Nothing was sent." and its reason, the same words from both, and the
// password's bytes never cross in clear.
#include "checkbox.h"
#include "frmskelder.h"
#include "textbox.h"

#include "gatewayprocess.h"
#include "hangingport.h"
#include "modalanswer.h"
#include "testcertificates.h"
#include "testfiles.h"
#include "tlsfront.h"

#include "common/fingerprint.h"

#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

constexpr int waitMs = 30000;
const QString password = QStringLiteral("Tr0ub4dor-pass");
const QByteArray passwordBytes = "Tr0ub4dor-pass";

struct Run {
    QString said; // the window's status panel, or velmora-send's standard error
    QString out;
    int exitCode = -1;
    int questions = 0;
};

using testfiles::readFile;
using testfiles::writeFile;

QByteArray iniFor(quint16 port, bool tls, const QByteArray &fingerprint)
{
    QByteArray ini = "S:127.0.0.1\r\nP:" + QByteArray::number(port) + "\r\nC:0\r\n";
    if (tls)
        ini += "T:1\r\n";
    if (!fingerprint.isEmpty())
        ini += "F:" + common::formatFingerprint(fingerprint).toLatin1() + "\r\n";
    return ini;
}

} // namespace

class TestTlsSend : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void sendsEncrypted();
    void endsWithNothingSent_data();
    void endsWithNothingSent();
    void asksOnFirstUse_data();
    void asksOnFirstUse();
    void commandLineTrustsOnlyGivenFingerprint();

private:
    Run sendFromWindow(quint16 port, const QByteArray &fingerprint, QMessageBox::StandardButton answer);
    Run sendFromCommandLine(quint16 port, const QStringList &tlsOptions);
    [[nodiscard]] int storedMessages() const { return int(testfiles::outboxLines(m_outbox).size()); }

    std::unique_ptr<TestCertificates> m_certificates;
    std::unique_ptr<QTemporaryDir> m_gatewayDir;
    std::unique_ptr<GatewayProcess> m_gateway;
    QString m_outbox;
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestTlsSend::initTestCase()
{
    m_certificates = std::make_unique<TestCertificates>();
    if (!m_certificates->isReady())
        QSKIP(qPrintable("no certificates for the test: " + m_certificates->error()));
    // The window trusts the throwaway authority as if the system did; velmora-send, another process,
    // trusts only the system's own, so its rows name the reason that is not about the authority.
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.addCaCertificate(m_certificates->authority());
    QSslConfiguration::setDefaultConfiguration(configuration);

    m_gatewayDir = std::make_unique<QTemporaryDir>();
    m_outbox = m_gatewayDir->filePath("outbox.jsonl");
    // Its plain port is behind the test's TLS fronts, and its own TLS port shows the authority's
    // certificate for 127.0.0.1.
    const auto [program, arguments] = GatewayProcess::programFor(
        {"--listen", "127.0.0.1:0", "--tls-listen", "127.0.0.1:0", "--certificate", m_certificates->good().certificate,
         "--private-key", m_certificates->good().key, "--outbox", m_outbox, "--account", "demo:" + password + ":100"});
    m_gateway = std::make_unique<GatewayProcess>(program, arguments, m_gatewayDir->path());
    QVERIFY(m_gateway->waitReady() && m_gateway->waitTlsReady());
}

void TestTlsSend::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
}

void TestTlsSend::cleanup()
{
    m_dir.reset();
}

// A window with its settings naming port over TLS (and the fingerprint when given), one send of "Hi".
Run TestTlsSend::sendFromWindow(quint16 port, const QByteArray &fingerprint, QMessageBox::StandardButton answer)
{
    Run run;
    if (!writeFile(m_dir->filePath("velmora.ini"), iniFor(port, true, fingerprint)))
        return run;
    frmSkelder window(m_dir->path());
    window.Form_Load();
    sending::SendSession::Limits limits = window.sendSession->limits();
    limits.connectMs = 3000; // a handshake nobody answers costs the test less time
    window.sendSession->setLimits(limits);
    ModalAnswerer answers(answer);
    window.txtUserName->setText("demo");
    window.txtPassword->setText(password);
    window.txtMobiles->setText("07700900001\r\n");
    window.txtMessage->setText("Hi");
    window.txtSender->setText("Shop");
    QTest::mouseClick(window.cmdSend, Qt::LeftButton);
    if (!QTest::qWaitFor([&] { return window.cmdSend->isEnabled(); }, waitMs))
        qWarning("the send did not end: %s", qPrintable(window.txtStatus->text()));
    run.said = window.txtStatus->text();
    run.out = window.lblStatus->text();
    run.questions = int(answers.boxes.size());
    for (const ShownBox &box : std::as_const(answers.boxes))
        run.said += "\r\n[" + box.title + "] " + box.text;
    window.close();
    return run;
}

Run TestTlsSend::sendFromCommandLine(quint16 port, const QStringList &tlsOptions)
{
    QProcess tool;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("VELMORA_PASSWORD", password);
    tool.setProcessEnvironment(env);
    tool.setStandardInputFile(QProcess::nullDevice());
    tool.start(QStringLiteral(VELMORA_SEND_PROGRAM),
               QStringList{"--server", "127.0.0.1", "--port", QString::number(port), "--user", "demo", "--to",
                           "07700900001", "--message", "Hi", "--sender", "Shop"}
                   + tlsOptions);
    Run run;
    // The relays live in this process: their events run while it waits.
    if (!QTest::qWaitFor([&] { return tool.state() == QProcess::NotRunning; }, waitMs))
        return run;
    run.exitCode = tool.exitCode();
    run.said = QString::fromUtf8(tool.readAllStandardError());
    run.out = QString::fromUtf8(tool.readAllStandardOutput());
    return run;
}

void TestTlsSend::sendsEncrypted()
{
    RecordingRelay relay(m_gateway->tlsPort());
    const int before = storedMessages();

    const Run window = sendFromWindow(relay.port(), {}, QMessageBox::Ok);
    QVERIFY2(window.said.contains("Connected. The connection is encrypted with TLS 1.3."), qPrintable(window.said));
    QVERIFY2(window.out.startsWith("1 Message Sent Successfully."), qPrintable(window.said));
    QCOMPARE(window.questions, 0); // the authority vouches for it: nothing to ask

    // velmora-send does not know the test's authority: the fingerprint stands in for it.
    const Run tool = sendFromCommandLine(
        relay.port(), {"--tls-fingerprint", common::formatFingerprint(m_certificates->good().fingerprint())});
    QCOMPARE(tool.exitCode, 0);
    QVERIFY2(tool.said.contains("Connected. The connection is encrypted with TLS 1.3.\n"), qPrintable(tool.said));
    QVERIFY2(tool.out.contains("1 Message Sent Successfully."), qPrintable(tool.out));

    QTRY_COMPARE_WITH_TIMEOUT(storedMessages(), before + 2, waitMs);
    QCOMPARE(relay.connections, 2);
    QVERIFY(relay.fromClient.size() > 200); // the hellos and the encrypted request
    QVERIFY(!relay.fromClient.contains(passwordBytes));
    QVERIFY(!relay.fromClient.contains("pass="));
}

void TestTlsSend::endsWithNothingSent_data()
{
    QTest::addColumn<QString>("server");       // what answers: plain, wrongname, expired, renewed, silent
    QTest::addColumn<bool>("trustSelfSigned"); // the settings and the option trust the self-signed one
    QTest::addColumn<QStringList>("reasons");  // one of these is said, the same by both faces

    QTest::newRow("a plain port")
        << "plain" << false
        << QStringList{"Could not make an encrypted connection to the gateway at 127.0.0.1 port ",
                       "No encrypted connection within 10 seconds: the gateway did not finish the TLS handshake"};
    QTest::newRow("a certificate for another name")
        << "wrongname" << false
        << QStringList{"showed a certificate made for elsewhere.velmora.example, not for \"127.0.0.1\", so the "
                       "connection was not used. Nothing was sent."};
    QTest::newRow("an expired certificate")
        << "expired" << false
        << QStringList{"showed a certificate that expired on 2020-01-02, so the connection was not used. Nothing was "
                       "sent."};
    QTest::newRow("another certificate than the one trusted")
        << "renewed" << true << QStringList{"showed another certificate than the one trusted for it"};
    QTest::newRow("a handshake nobody answers")
        << "silent" << false
        << QStringList{"No encrypted connection within 10 seconds: the gateway did not finish the TLS handshake in "
                       "time. Nothing was sent."};
}

void TestTlsSend::endsWithNothingSent()
{
    QFETCH(QString, server);
    QFETCH(bool, trustSelfSigned);
    QFETCH(QStringList, reasons);

    std::unique_ptr<TlsFront> front;
    SilentPort silent;
    quint16 target = m_gateway->port();
    if (server == "silent") {
        QVERIFY2(silent.port() != 0, qPrintable(silent.error()));
        target = silent.port();
    } else if (server != "plain") {
        const TestCertificates::Pair pair = server == "wrongname" ? m_certificates->wrongName()
            : server == "expired"                                 ? m_certificates->expired()
                                                                  : m_certificates->renewed();
        front = std::make_unique<TlsFront>(pair.loadCertificate(), pair.loadKey(), m_gateway->port());
        target = front->port();
    }
    RecordingRelay relay(target);
    const int before = storedMessages();
    const QByteArray trusted = trustSelfSigned ? m_certificates->selfSigned().fingerprint() : QByteArray();

    const Run window = sendFromWindow(relay.port(), trusted, QMessageBox::Yes);
    QStringList tlsOptions{"--tls"};
    if (trustSelfSigned)
        tlsOptions = QStringList{"--tls-fingerprint", common::formatFingerprint(trusted)};
    const Run tool = sendFromCommandLine(relay.port(), tlsOptions);

    QCOMPARE(window.questions, 0); // a fault nothing forgives is never put to the user
    QVERIFY2(window.out.startsWith("There was a problem sending.") || window.out.isEmpty(), qPrintable(window.out));
    QCOMPARE(tool.exitCode, 4);
    QCOMPARE(tool.out, QString());
    // The same entry in the panel as on standard error.
    const QStringList toolLines = tool.said.split('\n', Qt::SkipEmptyParts);
    const QString entry = toolLines.value(0);
    bool named = false;
    for (const QString &reason : std::as_const(reasons))
        named = named || entry.contains(reason);
    QVERIFY2(named, qPrintable(tool.said));
    QVERIFY2(entry.contains("Nothing was sent."), qPrintable(entry));
    // A plain gateway answers a hello at once when it holds a "|", else only after its idle time, so
    // there the two may have heard different reasons; each says that nothing was sent.
    // The window waits 3 s for a handshake (sendFromWindow), velmora-send its 10 s: each names its own.
    const QString windowEntry
        = server == "silent" ? QString(entry).replace("within 10 seconds", "within 3 seconds") : entry;
    if (server != "plain")
        QVERIFY2(window.said.contains(windowEntry), qPrintable(window.said + "\n---\n" + windowEntry));
    QVERIFY2(window.said.contains("Nothing was sent."), qPrintable(window.said));
    if (server == "renewed") {
        const QString shown = common::formatFingerprint(m_certificates->renewed().fingerprint());
        QVERIFY(entry.contains("its SHA-256 fingerprint is now " + shown));
        QVERIFY(entry.contains("the one trusted is " + common::formatFingerprint(trusted)));
        QCOMPARE(toolLines.value(1),
                 "velmora-send: if the gateway's provider confirms this fingerprint, send with "
                 "--tls-fingerprint "
                     + shown);
        QVERIFY(window.said.contains("open the connection settings and press Ok"));
        // The trusted fingerprint stays what it was.
        QVERIFY(readFile(m_dir->filePath("velmora.ini")).contains(common::formatFingerprint(trusted).toLatin1()));
    }

    QTest::qWait(200); // a request that did get through would reach the outbox by now
    QCOMPARE(storedMessages(), before);
    QVERIFY(!relay.fromClient.contains(passwordBytes));
    QVERIFY(!relay.fromClient.contains("pass="));
}

void TestTlsSend::asksOnFirstUse_data()
{
    QTest::addColumn<QMessageBox::StandardButton>("answer");
    QTest::newRow("Yes: trusted, kept, sent") << QMessageBox::Yes;
    QTest::newRow("No: nothing sent") << QMessageBox::No;
}

void TestTlsSend::asksOnFirstUse()
{
    QFETCH(QMessageBox::StandardButton, answer);
    const TestCertificates::Pair self = m_certificates->selfSigned();
    TlsFront front(self.loadCertificate(), self.loadKey(), m_gateway->port());
    RecordingRelay relay(front.port());
    const int before = storedMessages();
    const QString fingerprint = common::formatFingerprint(self.fingerprint());

    const Run window = sendFromWindow(relay.port(), {}, answer);
    QCOMPARE(window.questions, 1);
    QVERIFY2(window.said.contains("[Gateway Certificate] The gateway at 127.0.0.1 port " + QString::number(relay.port())
                                  + " showed a certificate that no authority this computer trusts has signed. Its "
                                    "SHA-256 fingerprint is:\r\n\r\n"
                                  + fingerprint),
             qPrintable(window.said));
    const QByteArray ini = readFile(m_dir->filePath("velmora.ini"));
    QVERIFY(!relay.fromClient.contains(passwordBytes));
    if (answer == QMessageBox::Yes) {
        QVERIFY2(ini.endsWith("T:1\r\nF:" + fingerprint.toLatin1() + "\r\n"), ini.constData());
        QVERIFY2(window.out.startsWith("1 Message Sent Successfully."), qPrintable(window.said));
        QVERIFY(window.said.contains("Connected. The connection is encrypted with TLS 1.3."));
        QTRY_COMPARE_WITH_TIMEOUT(storedMessages(), before + 1, waitMs);
        QCOMPARE(relay.connections, 2); // the one that showed the certificate, then the send
        return;
    }
    QVERIFY2(!ini.contains("F:"), ini.constData());
    QVERIFY2(window.said.contains("showed a certificate that no authority this computer trusts has signed (SHA-256 "
                                  "fingerprint "
                                  + fingerprint + "), and it was not trusted. Nothing was sent."),
             qPrintable(window.said));
    QCOMPARE(relay.connections, 1);
    QTest::qWait(200);
    QCOMPARE(storedMessages(), before);
}

// Never a question on a terminal: without the fingerprint nothing is sent, and it says how to trust it.
void TestTlsSend::commandLineTrustsOnlyGivenFingerprint()
{
    const TestCertificates::Pair self = m_certificates->selfSigned();
    TlsFront front(self.loadCertificate(), self.loadKey(), m_gateway->port());
    const QString fingerprint = common::formatFingerprint(self.fingerprint());
    const int before = storedMessages();

    const Run refused = sendFromCommandLine(front.port(), {"--tls"});
    QCOMPARE(refused.exitCode, 4);
    QCOMPARE(refused.said.split('\n', Qt::SkipEmptyParts),
             QStringList({"The gateway at 127.0.0.1 port " + QString::number(front.port())
                              + " showed a certificate that no authority this computer trusts has signed (SHA-256 "
                                "fingerprint "
                              + fingerprint + "), and it was not trusted. Nothing was sent.",
                          "velmora-send: if the gateway's provider confirms this fingerprint, send with "
                          "--tls-fingerprint "
                              + fingerprint}));

    // As openssl prints it after its "=", and in lower case without colons.
    const QString bare = fingerprint.mid(7);
    for (const QString &given : {bare, QString(bare).remove(':').toLower()}) {
        const Run sent = sendFromCommandLine(front.port(), {"--tls-fingerprint", given});
        QCOMPARE(sent.exitCode, 0);
    }
    QTRY_COMPARE_WITH_TIMEOUT(storedMessages(), before + 2, waitMs);
}

QTEST_MAIN(TestTlsSend)
#include "tst_tlssend.moc"
