// The Kannel backend's reading of smsbox's answers, against a scripted sendsms interface on 127.0.0.1:
// a server error keeps the row queued, and a ringtone sent as several SMS ends as its parts together
// say, whatever order their answers come back in.
#include "scriptedhttpserver.h"

#include "kannel/kannelbackend.h"

#include <QTest>

using namespace server;

namespace {

// Two-part ringtone (100 notes need two SMS); a short text.
QString longTone()
{
    // Thirteen groups of eight give 104 notes. The ringtone cases need exactly two parts from
    // this, which the size check on the queries confirms.
    return QStringLiteral("Scale:d=4,o=5,b=250:") + QStringList(13, "8c,8d,8e,8f,8g,8a,8b,c6").join(u',');
}

// Builds a whole HTTP response. The length is counted from the body, so the client knows where
// each answer ends; an empty body gives Content-Length 0 and is still a complete answer.
QByteArray answer(int status, const QByteArray &reason, const QByteArray &body)
{
    return "HTTP/1.1 " + QByteArray::number(status) + " " + reason
        + "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

QByteArray answerFor(int status)
{
    switch (status) {
    case 202:
        return answer(202, "Accepted", "0: Accepted for delivery");
    case 400:
        return answer(400, "Bad Request", "Invalid UDH");
    case 403:
        return answer(403, "Forbidden", "Authorization failed for sendsms");
    case 500:
        return answer(500, "Internal Server Error", "");
    // Of the statuses in the table, 503 is the one that lands here. Another unlisted number would
    // get the same reason and body, so a new status needs a case of its own.
    default:
        return answer(status, "Service Unavailable", "Sendsms: smsbox has no connection to bearerbox");
    }
}

} // namespace

class TestKannelAnswers : public QObject
{
    Q_OBJECT

private slots:
    void endsRowAsItsPartsSay_data();
    void endsRowAsItsPartsSay();
};

// The number of statuses is also the number of SMS: the test copies it into row.parts and compares
// it with the queries built, so a text lists one status and a ringtone two.
void TestKannelAnswers::endsRowAsItsPartsSay_data()
{
    QTest::addColumn<bool>("ringtone");
    QTest::addColumn<QList<int>>("statuses"); // for each SMS part in order
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<QStringList>("log");

    const QString down = "Kannel answered 503 Sendsms: smsbox has no connection to bearerbox";
    const QString retried = "; messages stay queued and are retried";
    const QString forbidden = "Kannel refuses the sendsms user \"velmora\" (403 Authorization failed for sendsms): "
                              "check [kannel] username and password; messages fail until it is fixed";

    QTest::newRow("text, 503: stays queued")
        << false << QList<int>{503} << "deferred: " + down << QStringList{down + retried};
    // With no body, nothing follows the status, and the space after 500 stays in both expected
    // texts. Trimming it here would break the comparison.
    QTest::newRow("text, 500 without a body") << false << QList<int>{500} << "deferred: Kannel answered 500 "
                                              << QStringList{"Kannel answered 500 " + retried};
    QTest::newRow("ringtone, both parts taken")
        << true << QList<int>{202, 202} << "submitted: 0: Accepted for delivery" << QStringList{};
    QTest::newRow("ringtone, the second part 503")
        << true << QList<int>{202, 503} << "deferred: " + down << QStringList{down + retried};
    QTest::newRow("ringtone, the first part 503")
        << true << QList<int>{503, 202} << "deferred: " + down << QStringList{down + retried};
    QTest::newRow("ringtone, the second part refused: the refusal decides")
        << true << QList<int>{202, 403} << "rejected: Kannel refused it: 403 Authorization failed for sendsms"
        << QStringList{forbidden};
    // The 503 still leaves its line in the log although the row is rejected, while the 400 is told
    // through the signal and logs nothing.
    QTest::newRow("ringtone, one part refused, the other 503: the refusal decides")
        << true << QList<int>{400, 503} << "rejected: Kannel refused it: 400 Invalid UDH"
        << QStringList{down + retried};
}

void TestKannelAnswers::endsRowAsItsPartsSay()
{
    QFETCH(bool, ringtone);
    QFETCH(QList<int>, statuses);
    QFETCH(QString, outcome);
    QFETCH(QStringList, log);

    Outgoing row;
    row.id = 41;
    row.message = 7;
    row.account = QStringLiteral("demo");
    row.sender = QStringLiteral("Shop");
    row.recipient = QStringLiteral("07700900001");
    row.kind = ringtone ? MessageKind::Ringtone : MessageKind::Text;
    row.text = ringtone ? longTone() : QStringLiteral("Hello");
    row.coding = ringtone ? Coding::Binary : Coding::Gsm7;
    row.parts = int(statuses.size());

    const QUrl reportUrl(QStringLiteral("http://127.0.0.1:9/dlr?token=t"));
    // Built from the same row and report address that the backend gets. If either differed, the
    // server below would match no part and answer 404.
    const QList<QByteArray> queries = sendsmsQueries(row, reportUrl);
    QCOMPARE(queries.size(), statuses.size());
    // Each part is answered by its own status, told apart by its query, however the requests spread
    // over the connections.
    ScriptedHttpServer smsbox([&](int, int, const QByteArray &head) {
        for (qsizetype part = 0; part < queries.size(); ++part) {
            if (head.contains(queries[part]))
                return answerFor(statuses[part]);
        }
        return answer(404, "Not Found", "unknown request");
    });
    QVERIFY(smsbox.isListening());

    KannelLink link;
    link.sendsmsUrl = QUrl(QStringLiteral("http://127.0.0.1:%1/cgi-bin/sendsms").arg(smsbox.serverPort()));
    link.username = QStringLiteral("velmora");
    link.password = QStringLiteral("secret");
    link.maxInFlight = 4;
    link.reportUrl = reportUrl;
    KannelBackend backend(link);
    // All three endings go into one list with the row id in front, so an ending of the wrong kind,
    // or for the wrong row, fails the comparison with "41 " + outcome.
    QStringList ended;
    QStringList said;
    connect(&backend, &KannelBackend::submitted, this,
            [&](qint64 id, const QString &reference) { ended << QString::number(id) + " submitted: " + reference; });
    connect(&backend, &KannelBackend::deferred, this,
            [&](qint64 id, const QString &why) { ended << QString::number(id) + " deferred: " + why; });
    connect(&backend, &KannelBackend::rejected, this,
            [&](qint64 id, const QString &why) { ended << QString::number(id) + " rejected: " + why; });
    connect(&backend, &KannelBackend::logLine, this, [&](const QString &line) { said << line; });

    backend.submit(row);
    QCOMPARE(backend.capacity(), 3); // one row in flight, whatever its parts
    // Answers arrive through the event loop, which this macro keeps running until the row has
    // ended or the wait times out.
    QTRY_COMPARE(ended.size(), 1);
    QCOMPARE(ended.first(), "41 " + outcome);
    QCOMPARE(said, log);
    // The slot is back as soon as the ending has been told, for deferred and rejected rows as well
    // as submitted ones.
    QCOMPARE(backend.capacity(), 4);
    // One request per part: a refusal of one part does not keep the other from being sent, and a
    // part answered 503 has not been sent again by now.
    QCOMPARE(smsbox.heads.size(), statuses.size());
    for (const QByteArray &head : std::as_const(smsbox.heads))
        QVERIFY2(head.contains("&username=velmora&password=secret"), head.constData());
}

QTEST_GUILESS_MAIN(TestKannelAnswers)
#include "tst_kannelanswers.moc"
