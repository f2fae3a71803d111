// The Kannel backend against a real Kannel whose SMSC is the project's SMPP simulator (started by
// with-kannel.sh): what the SMSC receives for each kind and coding, the delivery reports that come
// back, and Kannel's refusals and absence.
#include "coding/gsmtext.h"
#include "coding/ringtonesms.h"
#include "coding/smsplan.h"
#include "kannel/dlrlistener.h"
#include "kannel/kannelbackend.h"

#include "closedport.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

using namespace server;

namespace {

// A row as the ledger hands it on: with the coding and part count planned when it was accepted.
Outgoing planned(qint64 id, const QString &to, MessageKind kind, const QString &text)
{
    // The plan's ok flag is not looked at here, so callers must pass a text that planMessage
    // accepts.
    const SmsPlan plan = planMessage(kind, text);
    Outgoing row{id, 0, {}, "demo", "Shop", to, kind, text};
    row.coding = plan.coding;
    row.parts = plan.parts;
    return row;
}

// One submit_sm as the simulator recorded it.
struct Submit {
    int dataCoding = -1;
    // Whether the SMSC was told that a user data header comes before the text, kept apart from the
    // header bytes so that each can be checked alone.
    bool hasUdh = false;
    QByteArray udh;
    QByteArray payload;
    QString result;
};

// Reads the whole record again at each call, because the simulator keeps adding to it while a test
// polls. The submits come back in the order they were recorded.
QList<Submit> submitsTo(const QString &destination)
{
    QList<Submit> found;
    QFile file(qEnvironmentVariable("KANNEL_RECORD"));
    // A record that cannot be opened counts as no submits yet, so a polling caller tries again
    // until its time is up.
    if (!file.open(QIODevice::ReadOnly))
        return found;
    // The record holds one JSON object a line. A blank or half-written line parses to an empty
    // object, whose destination matches no number, and is passed over.
    for (const QByteArray &line : file.readAll().split('\n')) {
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        if (o.value("destination").toString() != destination)
            continue;
        // 0x40 in esm_class is SMPP's flag for a user data header. Header and payload are recorded
        // as hex.
        found.append({o.value("data_coding").toInt(), (o.value("esm_class").toInt() & 0x40) != 0,
                      QByteArray::fromHex(o.value("udh").toString().toLatin1()),
                      QByteArray::fromHex(o.value("payload").toString().toLatin1()), o.value("result").toString()});
    }
    return found;
}

// High byte first, as SMPP carries UCS-2: U+00E7 becomes 00 E7. A surrogate pair goes out as its
// two units, four bytes.
QByteArray ucs2(const QString &text)
{
    QByteArray out;
    for (const QChar ch : text)
        out.append(char(ch.unicode() >> 8)).append(char(ch.unicode() & 0xFF));
    return out;
}

// Kannel's concatenation header for part `seq` of `total`, its reference taken from what was sent.
QByteArray concatenation(const QByteArray &sent, int total, int seq)
{
    // Six bytes: 05 (length of the rest), 00 03 (an element of three bytes), reference, total,
    // part. The reference is Kannel's choice, so it is copied from byte 3. If the header sent has
    // another length, '?' fills the place, which avoids reading past its end, and the comparison
    // then fails.
    return QByteArray::fromHex("050003") + (sent.size() == 6 ? sent[3] : '?') + char(total) + char(seq);
}

// The part header with libgammu's concatenation reference set to the one that was sent.
QByteArray withReference(QByteArray udh, const QByteArray &sent)
{
    // Only a ringtone of several parts has a header of 12 bytes, with the reference in byte 9. Any
    // other length is left alone, so that a wrong header still shows up in the comparison.
    if (udh.size() == 12 && sent.size() == 12)
        udh[9] = sent[9];
    return udh;
}

} // namespace

// The tests share one listener, one record file and one Kannel, so a report or submit of an
// earlier message may turn up late. Each message therefore gets a fresh id, and the checks on
// reports look for that id.
class TestKannelBackend : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void deliversAsPlanned_data();
    void deliversAsPlanned();

    void reportsFailures_data();
    void reportsFailures();

    void rejectsOnWrongPassword();
    void defersWhileKannelUnreachable();
    void boundsRowsInFlight();

private:
    // Good only once initTestCase has the listener listening, since reportUrl() goes into the
    // link.
    KannelLink link() const;
    // Raised before use, so the first id is 1001. Four digits also fill the place left for the id
    // in the destination numbers.
    qint64 m_nextId = 1000;
    DlrListener m_listener;
};

void TestKannelBackend::initTestCase()
{
    // A skip in initTestCase skips the whole class, so a run without Kannel does not fail.
    if (qEnvironmentVariableIsEmpty("KANNEL_SENDSMS_URL"))
        QSKIP("no Kannel running: run through tests/kannel/with-kannel.sh");
    QString why;
    QVERIFY2(m_listener.listen(QHostAddress(QHostAddress::LocalHost), 0, &why), qPrintable(why));
}

KannelLink TestKannelBackend::link() const
{
    return {QUrl(qEnvironmentVariable("KANNEL_SENDSMS_URL")), qEnvironmentVariable("KANNEL_USER"),
            qEnvironmentVariable("KANNEL_PASSWORD"), 10, m_listener.reportUrl()};
}

void TestKannelBackend::deliversAsPlanned_data()
{
    QTest::addColumn<MessageKind>("kind");
    QTest::addColumn<QString>("text");

    QTest::newRow("GSM text with extension characters")
        << MessageKind::Text << QString::fromUtf8("Fish & chips {6 pm} [£5 €] ~ ^ \\ |");
    // 150 + 8 + 2 is 160 characters, but the eight extension characters take two septets each.
    // That makes 168 septets, over the 160 of a single SMS.
    QTest::newRow("160 characters, extensions make two parts")
        << MessageKind::Text << QString(150, u'a') + QString::fromUtf8("{}[]€€^~") + "bc";
    // 10 + 130 is 140 units, which splits into 67, 67 and 6.
    QTest::newRow("UCS-2 in three parts")
        << MessageKind::Text << QString::fromUtf8("Garçon, ‰ ") + QString(130, QChar(0x00E7));
    QTest::newRow("flash") << MessageKind::Flash << "Call the shop";
    QTest::newRow("UCS-2 flash") << MessageKind::Flash << QString::fromUtf8("Appelez-moi, garçon");
    QTest::newRow("ringtone") << MessageKind::Ringtone << "Nokia:d=4,o=5,b=125:8e6,8d6,f#,g#,8c#6,8b,d,e,8b,8a,c#,e,2a";
    // 13 times a scale of eight notes is 104 notes, too many for one SMS.
    QTest::newRow("two-part ringtone") << MessageKind::Ringtone
                                       << "Scale:d=4,o=5,b=250:"
            + QStringList(13, "8c,8d,8e,8f,8g,8a,8b,c6").join(u',');
}

void TestKannelBackend::deliversAsPlanned()
{
    QFETCH(MessageKind, kind);
    QFETCH(QString, text);

    KannelBackend backend(link());
    QSignalSpy submitted(&backend, &KannelBackend::submitted);
    QSignalSpy reported(&m_listener, &DlrListener::reported);
    const qint64 id = ++m_nextId;
    // Id 1001 gives 07700901001: a destination of its own for each row, by which submitsTo finds
    // the row's parts.
    const QString to = QStringLiteral("0770090%1").arg(id, 4, 10, QChar(u'0'));
    backend.submit(planned(id, to, kind, text));
    QTRY_COMPARE(submitted.size(), 1);
    QCOMPARE(submitted[0][0].toLongLong(), id);
    QCOMPARE(submitted[0][1].toString(), QString("0: Accepted for delivery"));

    QList<Submit> expected;
    // The expected submits are built with the same splitters and encoder that the plan rests on,
    // so the test checks what Kannel does with a message, not how the text is cut.
    if (kind == MessageKind::Ringtone) {
        for (const BinaryPart &part : encodeRingtone(text).parts)
            expected.append({0x04 /* 8-bit data, class 1 */, true, part.udh, part.data, "accepted"});
    } else if (gsm7Length(text) >= 0) {
        const QStringList parts = splitGsm7(text);
        // The header stays empty here because Kannel writes it; it is filled in below once the
        // reference sent is known. Flash changes the data coding and nothing else.
        for (const QString &part : parts)
            expected.append(
                {kind == MessageKind::Flash ? 0xF0 : 0x00, parts.size() > 1, {}, *toGsm7(part), "accepted"});
    } else {
        const QStringList parts = splitUcs2(text);
        for (const QString &part : parts)
            expected.append({kind == MessageKind::Flash ? 0x18 : 0x08, parts.size() > 1, {}, ucs2(part), "accepted"});
    }
    // The submitted signal tells that Kannel took the message, not that the SMSC has it, so the
    // record is polled until the parts are there.
    QTRY_COMPARE(submitsTo(to).size(), expected.size());
    const QList<Submit> got = submitsTo(to);
    // Part i of the record is compared with part i of the plan, so the parts must also arrive in
    // order: the expected header carries i + 1 as its part number.
    for (qsizetype i = 0; i < got.size(); ++i) {
        if (kind == MessageKind::Ringtone)
            expected[i].udh = withReference(expected[i].udh, got[i].udh);
        else if (expected[i].hasUdh)
            expected[i].udh = concatenation(got[i].udh, int(got.size()), int(i + 1));
        const QByteArray part = QByteArray::number(i + 1);
        QCOMPARE(got[i].dataCoding, expected[i].dataCoding);
        QCOMPARE(got[i].hasUdh, expected[i].hasUdh);
        QCOMPARE(got[i].udh.toHex(), expected[i].udh.toHex());
        QCOMPARE(got[i].payload.toHex(), expected[i].payload.toHex());
    }
    // Kannel joins the reports of the parts it cut itself, and only a ringtone's last part asks for
    // more than failures: per row one "delivered" (the listener passes over "accepted by the SMSC").
    const auto reports = [&](ReportState state) {
        int count = 0;
        // A comparison adds 1 or 0. The id has to match because the listener also hears reports
        // about earlier rows.
        for (const QList<QVariant> &report : reported)
            count += report[0].toLongLong() == id && report[1].value<ReportState>() == state;
        return count;
    };
    QTRY_COMPARE(reports(ReportState::Delivered), 1);
    // Checked once, at the moment the delivered report is in; these two do not wait for anything
    // further.
    QCOMPARE(reports(ReportState::Buffered), 0);
    QCOMPARE(reports(ReportState::Failed), 0);
}

// Both rows send the same text, so the destination number decides how the simulator fails it:
// accepted and later reported undeliverable, or refused at submission.
void TestKannelBackend::reportsFailures_data()
{
    QTest::addColumn<QString>("to");
    QTest::addColumn<QString>("reason");
    QTest::newRow("undeliverable") << "0770090091"
                                   << "stat:UNDELIV err:001";
    QTest::newRow("rejected by the SMSC") << "0770090081"
                                          << "NACK/0x0000000b/Invalid Destination Address";
}

void TestKannelBackend::reportsFailures()
{
    QFETCH(QString, to);
    QFETCH(QString, reason);
    KannelBackend backend(link());
    QSignalSpy submitted(&backend, &KannelBackend::submitted);
    QSignalSpy reported(&m_listener, &DlrListener::reported);
    const qint64 id = ++m_nextId;
    backend.submit(planned(id, to, MessageKind::Text, "Hello"));
    QTRY_COMPARE(submitted.size(), 1);
    // Gives the reason of the first failed report for this id, or an empty string while there is
    // none, which the wait below relies on.
    const auto failed = [&] {
        for (const QList<QVariant> &report : reported) {
            if (report[0].toLongLong() == id && report[1].value<ReportState>() == ReportState::Failed)
                return report[2].toString();
        }
        return QString();
    };
    QTRY_VERIFY(!failed().isEmpty());
    // A receipt holds more than the row's text, such as ids and dates that change from run to run,
    // so only a part of it is compared.
    QVERIFY2(failed().contains(reason), qPrintable(failed()));
}

void TestKannelBackend::rejectsOnWrongPassword()
{
    KannelLink wrong = link();
    wrong.password += "-wrong";
    KannelBackend backend(wrong);
    QSignalSpy rejected(&backend, &KannelBackend::rejected);
    QSignalSpy logged(&backend, &KannelBackend::logLine);
    // Two messages, to show that each is rejected by itself while the log tells of the wrong
    // password once.
    backend.submit(planned(++m_nextId, "0770090001", MessageKind::Text, "Hello"));
    backend.submit(planned(++m_nextId, "0770090002", MessageKind::Text, "Hello"));
    QTRY_COMPARE(rejected.size(), 2);
    QCOMPARE(rejected[0][1].toString(), QString("Kannel refused it: 403 Authorization failed for sendsms"));
    QCOMPARE(logged.size(), 1);
    QCOMPARE(logged[0][0].toString(),
             QString("Kannel refuses the sendsms user \"%1\" (403 Authorization failed for sendsms): check [kannel] "
                     "username and password; messages fail until it is fixed")
                 .arg(wrong.username));
    // A rejected message gives its place back; otherwise a wrong password would soon fill the
    // backend and stop it.
    QCOMPARE(backend.capacity(), wrong.maxInFlight);
}

void TestKannelBackend::defersWhileKannelUnreachable()
{
    // Nothing listens there, and nothing can while the test holds it.
    const ClosedPort closed;
    QVERIFY2(closed.isValid(), qPrintable(closed.error()));
    KannelLink away = link();
    // Only the port changes, so what fails is the connection, before any user or password is
    // looked at.
    away.sendsmsUrl.setPort(closed.port());
    KannelBackend backend(away);
    QSignalSpy deferred(&backend, &KannelBackend::deferred);
    QSignalSpy logged(&backend, &KannelBackend::logLine);
    backend.submit(planned(++m_nextId, "0770090003", MessageKind::Text, "Hello"));
    backend.submit(planned(++m_nextId, "0770090004", MessageKind::Text, "Hello"));
    // An unreachable Kannel defers the messages, where a refusal by Kannel rejects them. Here too
    // there are two signals but one log line.
    QTRY_COMPARE(deferred.size(), 2);
    QCOMPARE(deferred[0][1].toString(), QString("Kannel unreachable: Connection refused"));
    QCOMPARE(logged.size(), 1);
}

void TestKannelBackend::boundsRowsInFlight()
{
    KannelLink two = link();
    two.maxInFlight = 2;
    KannelBackend backend(two);
    QSignalSpy submitted(&backend, &KannelBackend::submitted);
    QCOMPARE(backend.capacity(), 2);
    backend.submit(planned(++m_nextId, "0770090005", MessageKind::Text, "Hello"));
    // No event loop runs between submit and this line, so the place must be taken within submit
    // itself and not when Kannel answers.
    QCOMPARE(backend.capacity(), 1);
    // A ringtone takes one place as well, so capacity counts messages whatever their kind.
    backend.submit(planned(++m_nextId, "0770090006", MessageKind::Ringtone, "T:d=4,o=5,b=125:c,d"));
    QCOMPARE(backend.capacity(), 0);
    QTRY_COMPARE(submitted.size(), 2);
    // Both places are free again once Kannel has answered for both messages; the backend does not
    // hold them until the delivery reports come.
    QCOMPARE(backend.capacity(), 2);
}

QTEST_GUILESS_MAIN(TestKannelBackend)
#include "tst_kannelbackend.moc"
