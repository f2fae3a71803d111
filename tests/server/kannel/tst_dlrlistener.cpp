// Delivery reports: the parser of the report URL's query, and the listener that Kannel calls, which
// takes reports only with the store's secret token.
#include "auth/passwords.h"
#include "kannel/dlrlistener.h"
#include "kannel/dlrreport.h"
#include "ledger/store.h"
#include "peakmemory.h"
#include "storesteps.h"
#include "testcertificates.h"
#include "timelimits.h"
#include "wire/tlsport.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace server;

namespace server {
// Checks the report parser by a table of queries, then drives a DlrListener over real loopback
// sockets and looks at its answers, its signals and, where rows are at stake, the store. Ordinary
// requests go through get(); oversized, half-formed or pipelined ones go as raw bytes through
// exchange(), because a proper HTTP client would not send them. The listener runs in the test's
// own thread, so it answers only while a wait runs the event loop. Most tests listen on port 0 and
// must call listen() before they read the port from reportUrl(). The function here makes parser
// mismatches readable in QCOMPARE.
char *toString(const DeliveryReport &r)
{
    // toPrettyUnicode() returns an array the caller has to free with delete[].
    const std::unique_ptr<char[]> reason(QTest::toPrettyUnicode(r.reason));
    // QtTest frees the returned text with delete[], so it must be a copy made by qstrdup().
    return qstrdup(QByteArray("{id " + QByteArray::number(r.id) + ", state " + QByteArray::number(int(r.state))
                              + ", reason " + reason.get() + "}")
                       .constData());
}
} // namespace server

using Report = std::optional<DeliveryReport>;
// Lets QtTest keep the optional report in a data column and QFETCH read it back.
Q_DECLARE_METATYPE(Report)

class TestDlrListener : public QObject
{
    Q_OBJECT

private slots:
    void parsesReport_data();
    void parsesReport();

    void templateParsesOnceFilledIn();

    void servesReports_data();
    void servesReports();
    void forgedReportsChangeNoRow();

    void refusesOversizedRequests_data();
    void refusesOversizedRequests();
    void servesSeveralRequestsOnOneConnection();
    void logsOutsideQueriesEscaped_data();
    void logsOutsideQueriesEscaped();
    void closesIdleConnections();
    void capsConnectionsPerAddress();
    void servesAnAddedPath();
    void servesReportsOverTls();

private:
    int get(const QUrl &url);

    // Shared by the calls of get(), so connections may be kept between them; the TLS test makes
    // its own managers for that reason.
    QNetworkAccessManager m_network;
};

void TestDlrListener::parsesReport_data()
{
    QTest::addColumn<QByteArray>("query");
    QTest::addColumn<Report>("report");

    // The decoded form of the answer in the second row: each + has become a blank and each %3A a
    // colon.
    const QString receipt
        = "id:7 sub:001 dlvrd:000 submit date:2612162222 done date:2612162222 stat:UNDELIV err:001 text:";
    // The answer holds receipt text, yet a delivered report is expected to carry no reason.
    QTest::newRow("delivered") << QByteArray("id=42&type=1&answer=id%3A7+stat%3ADELIVRD")
                               << Report(DeliveryReport{42, ReportState::Delivered, {}});
    QTest::newRow("undeliverable, receipt text as reason")
        << QByteArray("id=42&type=2&answer=id%3A7+sub%3A001+dlvrd%3A000+submit+date%3A2612162222+done+date%3A"
                      "2612162222+stat%3AUNDELIV+err%3A001+text%3A")
        << Report(DeliveryReport{42, ReportState::Failed, receipt});
    // The same type 2 as the row above; the EXPIRED in the receipt text makes it Expired and not
    // Failed.
    QTest::newRow("expired") << QByteArray("id=3&type=2&answer=stat%3AEXPIRED")
                             << Report(DeliveryReport{3, ReportState::Expired, "stat:EXPIRED"});
    QTest::newRow("rejected by the SMSC")
        << QByteArray("id=9&type=16&answer=NACK%2F0x0000000b%2FInvalid+Destination+Address")
        << Report(DeliveryReport{9, ReportState::Failed, "NACK/0x0000000b/Invalid Destination Address"});
    QTest::newRow("buffered") << QByteArray("id=9&type=4&answer=")
                              << Report(DeliveryReport{9, ReportState::Buffered, {}});
    // Type 8 gives Buffered as type 4 does, but with the last field true. That field tells an
    // acknowledgement apart, and the listener passes such a report over.
    QTest::newRow("accepted by the SMSC")
        << QByteArray("id=9&type=8&answer=ACK%2F") << Report(DeliveryReport{9, ReportState::Buffered, "ACK/", true});
    QTest::newRow("keys in any order, no answer")
        << QByteArray("type=1&id=5") << Report(DeliveryReport{5, ReportState::Delivered, {}});
    QTest::newRow("unknown key ignored") << QByteArray("id=5&type=1&smsc=sim")
                                         << Report(DeliveryReport{5, ReportState::Delivered, {}});
    // The CR and LF together become one blank, and so does the NUL: "a\r\nb\0c" turns into "a b
    // c".
    QTest::newRow("control characters blanked")
        << QByteArray("id=5&type=2&answer=a%0D%0Ab%00c") << Report(DeliveryReport{5, ReportState::Failed, "a b c"});
    QTest::newRow("UTF-8 answer") << QByteArray("id=5&type=2&answer=%E2%82%AC")
                                  << Report(DeliveryReport{5, ReportState::Failed, QString(QChar(0x20AC))});
    QTest::newRow("reason cut at 200") << "id=5&type=2&answer=" + QByteArray(300, 'x')
                                       << Report(DeliveryReport{5, ReportState::Failed, QString(200, u'x')});
    // Decoded, this is 199 x, a blank and yyyy. A cut at 200 would end on the blank, which is
    // dropped, so 199 characters stay.
    QTest::newRow("cut reason ends without a blank") << "id=5&type=2&answer=" + QByteArray(199, 'x')
            + "+yyyy" << Report(DeliveryReport{5, ReportState::Failed, QString(199, u'x')});
    // Malformed: nothing.
    QTest::newRow("empty") << QByteArray() << Report();
    QTest::newRow("no id") << QByteArray("type=1") << Report();
    QTest::newRow("no type") << QByteArray("id=5") << Report();
    // %25d decodes to a literal %d, which is what arrives when the placeholders of the template
    // were left as they are.
    QTest::newRow("type not filled in") << QByteArray("id=5&type=%25d&answer=%25A") << Report();
    QTest::newRow("unknown type") << QByteArray("id=5&type=3") << Report();
    // 9 is 1 and 8 together; a sum of types is refused and not split up.
    QTest::newRow("combined types") << QByteArray("id=5&type=9") << Report();
    QTest::newRow("id zero") << QByteArray("id=0&type=1") << Report();
    QTest::newRow("negative id") << QByteArray("id=-5&type=1") << Report();
    // The + decodes to a blank after the 5, and the number must stand alone.
    QTest::newRow("id with blank") << QByteArray("id=5+&type=1") << Report();
    // Twenty digits do not fit into 64 bits, so the id must be refused and not wrapped round to
    // some other row's.
    QTest::newRow("id too large") << QByteArray("id=99999999999999999999&type=1") << Report();
    // A repeated key spoils the whole query; neither the first id nor the last wins.
    QTest::newRow("id twice") << QByteArray("id=5&id=6&type=1") << Report();
    QTest::newRow("pair without =") << QByteArray("id=5&type=1&junk") << Report();
    // Pairs are split before they are decoded, so the id's value is "5&id=6", which is no number.
    QTest::newRow("encoded separator stays in the value") << QByteArray("id=5%26id%3D6&type=1") << Report();
}

void TestDlrListener::parsesReport()
{
    QFETCH(QByteArray, query);
    QFETCH(Report, report);
    QCOMPARE(parseDeliveryReport(query), report);
}

// Ties the template to the parser: what one writes, the other must be able to read once the
// placeholders are filled in.
void TestDlrListener::templateParsesOnceFilledIn()
{
    QByteArray query = reportQueryTemplate(77);
    QCOMPARE(query, QByteArray("id=77&type=%d&answer=%A"));
    // Does Kannel's part by hand: type 1 for %d and an encoded answer for %A.
    query.replace("%d", "1").replace("%A", "id%3A1");
    QCOMPARE(parseDeliveryReport(query), Report(DeliveryReport{77, ReportState::Delivered, {}}));
}

void TestDlrListener::servesReports_data()
{
    QTest::addColumn<QString>("path");
    // Names how servesReports() builds the token part of the query; the query column holds the
    // report's keys alone. "last" and "short" are further values.
    QTest::addColumn<QString>("token"); // "right", "wrong", "none", "empty", "upper", "twice"
    QTest::addColumn<QByteArray>("query");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("reports");
    QTest::addColumn<QString>("logLine");

    const QByteArray undeliverable = "id=12&type=2&answer=stat%3AUNDELIV";
    // The rows with a bad token expect this same line, though their queries carry different
    // tokens: the log quotes the report without the token.
    const QString forged = QStringLiteral("ignored a delivery report without the gateway's token from 127.0.0.1: "
                                          "\"id=12&type=2&answer=stat%3AUNDELIV\"");
    QTest::newRow("report") << "/dlr"
                            << "right" << undeliverable << 200 << 1 << QString();
    QTest::newRow("token after the report's keys") << "/dlr"
                                                   << "last" << undeliverable << 200 << 1 << QString();
    // Answered with 200 so that the caller is content, but neither signalled nor logged.
    QTest::newRow("acknowledgement passed over")
        << "/dlr"
        << "right" << QByteArray("id=12&type=8&answer=ACK%2F") << 200 << 0 << QString();
    QTest::newRow("malformed report") << "/dlr"
                                      << "right" << QByteArray("id=x&type=1") << 400 << 0
                                      << QStringLiteral(
                                             "ignored a malformed delivery report from 127.0.0.1: \"id=x&type=1\"");
    QTest::newRow("wrong token of the same length") << "/dlr"
                                                    << "wrong" << undeliverable << 403 << 0 << forged;
    QTest::newRow("no token") << "/dlr"
                              << "none" << undeliverable << 403 << 0 << forged;
    QTest::newRow("empty token") << "/dlr"
                                 << "empty" << undeliverable << 403 << 0 << forged;
    QTest::newRow("token in capitals") << "/dlr"
                                       << "upper" << undeliverable << 403 << 0 << forged;
    QTest::newRow("token cut short") << "/dlr"
                                     << "short" << undeliverable << 403 << 0 << forged;
    // One right token does not make up for a second, wrong one.
    QTest::newRow("right and wrong token") << "/dlr"
                                           << "twice" << undeliverable << 403 << 0 << forged;
    // The right token does not help on a path nobody serves, and nothing is logged for it.
    QTest::newRow("other path") << "/status"
                                << "right" << QByteArray("id=12&type=1") << 404 << 0 << QString();
}

void TestDlrListener::servesReports()
{
    QFETCH(QString, path);
    QFETCH(QString, token);
    QFETCH(QByteArray, query);
    QFETCH(int, status);
    QFETCH(int, reports);
    QFETCH(QString, logLine);

    DlrListener listener;
    QString why;
    QVERIFY2(listener.listen(QHostAddress(QHostAddress::LocalHost), 0, &why), qPrintable(why));
    const QUrl reportUrl = listener.reportUrl();
    QCOMPARE(reportUrl.host(), QString("127.0.0.1"));
    QCOMPARE(reportUrl.path(), QString("/dlr"));
    // A fresh listener makes its own secret: 32 random bytes in hex.
    const QByteArray secret = reportUrl.query(QUrl::FullyEncoded).toLatin1().mid(6);
    QCOMPARE(reportUrl.query(QUrl::FullyEncoded).left(6), QString("token="));
    QCOMPARE(secret.size(), 64);
    // fromHex() skips characters that are not hex and toHex() writes small letters, so only clean
    // lower-case hex survives the round trip unchanged.
    QCOMPARE(QByteArray::fromHex(secret).toHex(), secret);
    // A second listener must not come up with the same secret.
    QVERIFY(DlrListener().reportUrl().query() != reportUrl.query());
    QSignalSpy reported(&listener, &DlrListener::reported);
    QSignalSpy logged(&listener, &DlrListener::logLine);

    // For "none" no branch below applies, and the bare query goes out.
    QByteArray full = query;
    if (token == u"right")
        full = "token=" + secret + '&' + query;
    else if (token == u"last")
        full = query + "&token=" + secret;
    else if (token == u"wrong")
        full = "token=" + randomToken() + '&' + query;
    else if (token == u"empty")
        full = "token=&" + query;
    else if (token == u"upper")
        full = "token=" + secret.toUpper() + '&' + query;
    else if (token == u"short")
        full = "token=" + secret.chopped(1) + '&' + query;
    else if (token == u"twice")
        full = "token=" + secret + "&token=" + randomToken() + '&' + query;
    QUrl url = reportUrl;
    url.setPath(path);
    // The query is already percent-encoded. Strict mode takes it as it stands and does not repair
    // it, so the listener sees the row's own escapes.
    url.setQuery(QString::fromLatin1(full), QUrl::StrictMode);
    QCOMPARE(get(url), status);
    QCOMPARE(reported.size(), reports);
    if (reports) {
        // The signal carries the id, the state and the reason, in that order.
        QCOMPARE(reported[0][0].toLongLong(), 12);
        QCOMPARE(reported[0][1].value<ReportState>(), ReportState::Failed);
        QCOMPARE(reported[0][2].toString(), QString("stat:UNDELIV"));
    }
    QStringList lines;
    for (const QList<QVariant> &line : std::as_const(logged))
        lines.append(line[0].toString());
    // Compares the whole list, so an extra line in the log fails the test as much as a missing
    // one.
    QCOMPARE(lines, logLine.isEmpty() ? QStringList() : QStringList{logLine});
}

// Follows reports through to the store's rows: forged ones aimed at the first row must change
// nothing, and a true one for the second must still count after the store and the listener are
// made anew.
void TestDlrListener::forgedReportsChangeNoRow()
{
    QVERIFY(initPasswords());
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    StoreSettings settings;
    settings.path = dir.filePath(QStringLiteral("store.db"));
    auto store = std::make_unique<Store>();
    QString why;
    QVERIFY2(store->open(settings, &why), qPrintable(why));
    QCOMPARE(store->books().addAccount("demo", hashPassword("pw", HashCost::Minimal), 10), Books::Change::Done);
    Request request;
    request.user = QStringLiteral("demo");
    request.password = QStringLiteral("pw");
    request.recipients = QStringLiteral("0711,0722");
    request.message = QStringLiteral("Hello");
    QCOMPARE(storesteps::accept(*store, request).code, Result::Accepted);
    const DueRows due = store->queue().takeDue(10, QDateTime::currentMSecsSinceEpoch());
    QCOMPARE(due.rows.size(), 2);
    // Brings both rows to "submitted", the state in which they wait for a delivery report.
    QVERIFY(
        store->queue().applyChanges({{StateChange::Kind::Submitted, due.rows[0].id, "a", ReportState::Unknown, 0},
                                     {StateChange::Kind::Submitted, due.rows[1].id, "b", ReportState::Unknown, 0}}));
    // Both lambdas hold the store's pointer by reference, so after the restart below they work on
    // the new store. A row without a reason gives a text with a trailing blank.
    const auto states = [&] {
        QStringList states;
        for (const ReportRow &row : store->books().report({}, {}).value_or(QList<ReportRow>()))
            states.append(rowStateName(row.state) + u' ' + row.reason);
        return states;
    };
    // Each report the listener takes goes into the store, as the dispatcher records it.
    const auto record = [&](qint64 id, ReportState state, const QString &reason) {
        (void)store->queue().applyChanges({{StateChange::Kind::Reported, id, reason, state, 0}});
    };

    const std::optional<QByteArray> token = store->queue().reportToken();
    QVERIFY(token);
    // Declared outside the block because the second listener has to take over this URL's port and
    // token.
    QUrl kannelsUrl;
    {
        // Lives only in this block: its end frees the port, which the second listener needs.
        DlrListener listener(*token);
        QVERIFY2(listener.listen(QHostAddress(QHostAddress::LocalHost), 0, &why), qPrintable(why));
        connect(&listener, &DlrListener::reported, this, record);
        kannelsUrl = listener.reportUrl();
        QSignalSpy logged(&listener, &DlrListener::logLine);
        // If it were taken, this would turn the first row into "failed forged".
        const QByteArray report = "&id=" + QByteArray::number(due.rows[0].id) + "&type=2&answer=forged";
        // A wrong token, an empty one, and a query with no token key at all.
        for (const QByteArray &forged :
             {QByteArray("token=" + randomToken()), QByteArray("token="), QByteArray("x=1")}) {
            QUrl url = kannelsUrl;
            url.setQuery(QString::fromLatin1(forged + report), QUrl::StrictMode);
            QCOMPARE(get(url), 403);
        }
        // The first said in full, the others counted for the minute's summary.
        QCOMPARE(logged.size(), 1);
        // The log is no place for the real token, even when a request without it is reported.
        for (const QList<QVariant> &line : std::as_const(logged))
            QVERIFY2(!line[0].toString().contains(QString::fromLatin1(*token)), qPrintable(line[0].toString()));
        QCOMPARE(states(), (QStringList{"submitted ", "submitted "}));
    }

    // After a restart the store gives the same secret, so a report Kannel held on to still counts.
    store = std::make_unique<Store>();
    QVERIFY2(store->open(settings, &why), qPrintable(why));
    QCOMPARE(store->queue().reportToken(), token);
    DlrListener listener(*store->queue().reportToken());
    // Port 0 would not do here: Kannel holds URLs with the old port, so the new listener has to
    // come back on it.
    QVERIFY2(listener.listen(QHostAddress(QHostAddress::LocalHost), quint16(kannelsUrl.port()), &why), qPrintable(why));
    connect(&listener, &DlrListener::reported, this, record);
    QCOMPARE(listener.reportUrl(), kannelsUrl);
    QUrl url = kannelsUrl;
    url.setQuery(kannelsUrl.query(QUrl::FullyEncoded) + "&id=" + QString::number(due.rows[1].id)
                     + "&type=2&answer=stat%3AUNDELIV",
                 QUrl::StrictMode);
    QCOMPARE(get(url), 200);
    // The first row is as it was; the second took the state and reason of the true report.
    QCOMPARE(states(), (QStringList{"submitted ", "failed stat:UNDELIV"}));
}

namespace {

// What a raw client got back: the whole answer, and whether the listener closed the connection.
struct Exchange {
    QByteArray answer;
    bool closed = false;
    // Bytes written so far, the head included, so the filler sent is this less the head's size.
    qint64 sent = 0;
};

// Sends head, then `pour` bytes of filler (or none), in steps small enough that this side never holds
// much; stops pouring once the listener answers or closes.
Exchange exchange(quint16 port, const QByteArray &head, const QByteArray &filler, qint64 pour, int waitMs = 10000)
{
    Exchange result;
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(waitMs))
        return result;
    // Collected as it comes in, because the wait below looks at the answer to decide when to stop.
    QObject::connect(&socket, &QTcpSocket::readyRead, &socket, [&] { result.answer += socket.readAll(); });
    QObject::connect(&socket, &QTcpSocket::disconnected, &socket, [&] { result.closed = true; });
    socket.write(head);
    result.sent = head.size();
    // The filler must not be empty, as its size is the divisor. A filler of 16 bytes is repeated
    // 4096 times to make 64 KiB. Whole chunks go out, so a pour of 4097 also sends 64 KiB.
    const QByteArray chunk = filler.repeated(64 * 1024 / filler.size());
    [[maybe_unused]] const bool done = QTest::qWaitFor(
        [&] {
            if (result.closed || socket.state() != QAbstractSocket::ConnectedState)
                return true;
            // Writes the next chunk only when less than one is still waiting in the socket.
            // Otherwise the client's own buffer would grow, and the memory check measures this
            // same process.
            if (result.sent - head.size() < pour && result.answer.isEmpty() && socket.bytesToWrite() < chunk.size()) {
                socket.write(chunk);
                result.sent += chunk.size();
            }
            // With nothing to pour, the wait ends at a complete header that announces the close.
            // An answer that keeps the connection open does not end it, so a second pipelined
            // answer is waited for. With filler, the wait runs until the connection closes or time
            // is up.
            return pour == 0 && result.answer.contains("\r\n\r\n") && result.answer.contains("Connection: close");
        },
        timelimits::within(waitMs));
    // Bytes that came in before the close can still be read after it.
    result.answer += socket.readAll();
    return result;
}

// The status follows the nine characters of "HTTP/1.1 ", so "HTTP/1.1 413 ..." gives 413. An empty
// or foreign answer gives -1.
int statusOf(const QByteArray &answer)
{
    return answer.startsWith("HTTP/1.1 ") ? answer.mid(9, 3).toInt() : -1;
}

QByteArray tokenOf(const DlrListener &listener)
{
    return listener.reportUrl().query(QUrl::FullyEncoded).toLatin1().mid(6);
}

} // namespace

void TestDlrListener::refusesOversizedRequests_data()
{
    QTest::addColumn<QByteArray>("head"); // TOKEN stands for the listener's token
    QTest::addColumn<QByteArray>("filler");
    QTest::addColumn<qint64>("pour");
    QTest::addColumn<int>("status");

    // Twice the growth that refusesOversizedRequests() allows, so a listener that kept the data
    // would be noticed.
    const qint64 lots = 8 * 1024 * 1024;
    // 413 and not 403, though the token is missing: the announced length is judged first.
    QTest::newRow("Content-Length of 2 GB, no token")
        << QByteArray("POST /dlr?id=1&type=1 HTTP/1.1\r\nContent-Length: 2000000000\r\n\r\n") << QByteArray("x") << lots
        << 413;
    QTest::newRow("Content-Length of 2 GB with the token")
        << QByteArray("POST /dlr?token=TOKEN&id=1&type=1 HTTP/1.1\r\nContent-Length: 2000000000\r\n\r\n")
        << QByteArray("x") << lots << 413;
    // The first size that is too large; the last row sends the largest that is taken.
    QTest::newRow("body one byte over 4 KiB")
        << QByteArray("POST /dlr?token=TOKEN&id=1&type=1 HTTP/1.1\r\nContent-Length: 4097\r\n\r\n") << QByteArray("x")
        << qint64(4097) << 413;
    QTest::newRow("endless header line") << QByteArray("GET /dlr?token=TOKEN&id=1&type=1 HTTP/1.1\r\nX-Filler: ")
                                         << QByteArray("a") << lots << 431;
    // No single line is long here, so a limit on line length alone would not stop it: the headers
    // need a limit together.
    QTest::newRow("endless stream of short headers") << QByteArray("GET /dlr?token=TOKEN&id=1&type=1 HTTP/1.1\r\n")
                                                     << QByteArray("X-Filler: 1234\r\n") << lots << 431;
    QTest::newRow("endless request line") << QByteArray("GET /dlr?id=") << QByteArray("1") << lots << 414;
    // No Content-Length announces the size here. The chunk is 10000 in hex, which is 65536 bytes.
    QTest::newRow("chunked body") << QByteArray(
        "POST /dlr?token=TOKEN&id=1&type=1 HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n10000\r\n")
                                  << QByteArray("c") << lots << 413;
    // The token is checked before a body is read: the answer comes with none of it sent.
    QTest::newRow("body announced without the token")
        << QByteArray("POST /dlr?id=1&type=1 HTTP/1.1\r\nContent-Length: 4000\r\n\r\n") << QByteArray("x") << qint64(0)
        << 403;
    QTest::newRow("not HTTP/1") << QByteArray("GET /dlr?token=TOKEN HTTP/2.0\r\n\r\n") << QByteArray("x") << qint64(0)
                                << 505;
    QTest::newRow("request line of garbage")
        << QByteArray("\x16\x03\x01 junk\r\n\r\n") << QByteArray("x") << qint64(0) << 400;
    // The token is right, so the method alone is the reason for the refusal.
    QTest::newRow("method other than GET or POST")
        << QByteArray("DELETE /dlr?token=TOKEN&id=1&type=1 HTTP/1.1\r\n\r\n") << QByteArray("x") << qint64(0) << 405;
    QTest::newRow("body of 4 KiB taken") << QByteArray(
        "POST /dlr?token=TOKEN&id=1&type=1 HTTP/1.1\r\nContent-Length: 4096\r\nConnection: close\r\n\r\n")
                                         << QByteArray("x") << qint64(4096) << 200;
}

// The listener answers at once and keeps none of what follows: the test process, which holds the
// listener, grows by far less than the 8 MiB poured at it.
void TestDlrListener::refusesOversizedRequests()
{
    QFETCH(QByteArray, head);
    QFETCH(QByteArray, filler);
    QFETCH(qint64, pour);
    QFETCH(int, status);

    DlrListener listener;
    QString why;
    QVERIFY2(listener.listen(QHostAddress(QHostAddress::LocalHost), 0, &why), qPrintable(why));
    QSignalSpy reported(&listener, &DlrListener::reported);
    // The token is made with the listener, so the rows can only hold a placeholder for it.
    head.replace("TOKEN", tokenOf(listener));
    // False where the peak cannot be reset; the growth is then not checked, and the rest of the
    // test still counts.
    const bool measured = peakmemory::resetPeak();
    const qint64 before = peakmemory::currentKiB();
    const Exchange got = exchange(quint16(listener.reportUrl().port()), head, filler, pour);
    QCOMPARE(statusOf(got.answer), status);
    // A refused client has to go, or the rest of its data would be read as a next request.
    QVERIFY2(got.answer.contains("Connection: close"), got.answer.constData());
    QCOMPARE(reported.size(), status == 200 ? 1 : 0);
    if (measured && before > 0)
        QVERIFY2(peakmemory::peakKiB() - before < 4096,
                 qPrintable(QString("grew by %1 KiB").arg(peakmemory::peakKiB() - before)));
}

void TestDlrListener::servesSeveralRequestsOnOneConnection()
{
    DlrListener listener;
    QString why;
    QVERIFY2(listener.listen(QHostAddress(QHostAddress::LocalHost), 0, &why), qPrintable(why));
    QSignalSpy reported(&listener, &DlrListener::reported);
    const QByteArray one = "GET /dlr?token=" + tokenOf(listener) + "&id=1&type=1 HTTP/1.1\r\nHost: x\r\n\r\n";
    // Asks for the close, which is what ends the wait in exchange(); the first request leaves the
    // connection open.
    const QByteArray two = "POST /dlr?token=" + tokenOf(listener)
        + "&id=2&type=2&answer=x HTTP/1.1\r\nContent-Length: 3\r\nConnection: close\r\n\r\nabc";
    // Both in one write, the second split from the first only by the first's length.
    const Exchange got = exchange(quint16(listener.reportUrl().port()), one + two, "x", 0);
    QCOMPARE(got.answer.count("HTTP/1.1 200 OK"), 2);
    QCOMPARE(reported.size(), 2);
    // The signals come in the order of the requests, so the second one carries id 2.
    QCOMPARE(reported[1][0].toLongLong(), 2);
}

// One row for each place that logs a query: the refused token and the report that does not parse.
void TestDlrListener::logsOutsideQueriesEscaped_data()
{
    QTest::addColumn<bool>("withToken");
    QTest::addColumn<int>("status");
    QTest::newRow("no token") << false << 403;
    QTest::newRow("malformed report") << true << 400;
}

// A query from any peer reaches the log cut short and with its control characters written out, so
// it cannot set the operator's terminal title.
void TestDlrListener::logsOutsideQueriesEscaped()
{
    QFETCH(bool, withToken);
    QFETCH(int, status);
    DlrListener listener;
    QString why;
    QVERIFY2(listener.listen(QHostAddress(QHostAddress::LocalHost), 0, &why), qPrintable(why));
    QSignalSpy logged(&listener, &DlrListener::logLine);
    const QByteArray token = withToken ? "token=" + tokenOf(listener) + "&" : QByteArray();
    // The control bytes go out raw, which is why this uses exchange(): a QUrl would have
    // percent-encoded them. The id is no number, so with the token the report is malformed.
    const QByteArray head = "GET /dlr?" + token + "id=x\x1b]0;owned\x07&type=1 HTTP/1.1\r\nConnection: close\r\n\r\n";
    QCOMPARE(statusOf(exchange(quint16(listener.reportUrl().port()), head, "x", 0).answer), status);
    QCOMPARE(logged.size(), 1);
    const QString line = logged[0][0].toString();
    // The escape character is written as \e and the bell as \x07, in plain characters.
    QVERIFY2(line.contains(QStringLiteral("id=x\\e]0;owned\\x07&type=1")), qPrintable(line));
    QVERIFY2(!line.contains(QChar(0x1b)) && !line.contains(QChar(0x07)), qPrintable(line));
}

void TestDlrListener::closesIdleConnections()
{
    DlrListener listener;
    // The first limit is the idle time, kept short so that the test need not wait long.
    listener.setLimits({300, 100, {}});
    QString why;
    QVERIFY2(listener.listen(QHostAddress(QHostAddress::LocalHost), 0, &why), qPrintable(why));
    // Two ways to stay idle: one client sends nothing at all, the other stops in the middle of its
    // headers.
    QTcpSocket silent;
    QTcpSocket halfway;
    for (QTcpSocket *socket : {&silent, &halfway}) {
        socket->connectToHost(QHostAddress::LocalHost, quint16(listener.reportUrl().port()));
        QVERIFY(socket->waitForConnected(timelimits::within(5000)));
    }
    // The blank line that ends the headers never comes, so this request stays unfinished, right
    // token or not.
    halfway.write("GET /dlr?token=" + tokenOf(listener) + " HTTP/1.1\r\nHost:");
    QTRY_COMPARE_WITH_TIMEOUT(silent.state(), QAbstractSocket::UnconnectedState, timelimits::within(10000));
    QTRY_COMPARE_WITH_TIMEOUT(halfway.state(), QAbstractSocket::UnconnectedState, timelimits::within(10000));
}

void TestDlrListener::capsConnectionsPerAddress()
{
    DlrListener listener;
    // Two connections per address. The idle time is long, so that a close seen below comes from
    // the cap and not from waiting.
    listener.setLimits({30000, 2, {}});
    QString why;
    QVERIFY2(listener.listen(QHostAddress(QHostAddress::LocalHost), 0, &why), qPrintable(why));
    QSignalSpy logged(&listener, &DlrListener::logLine);
    // Sockets can be neither copied nor moved, so the vector holds pointers to them.
    std::vector<std::unique_ptr<QTcpSocket>> held;
    for (int i = 0; i < 3; ++i) {
        held.push_back(std::make_unique<QTcpSocket>());
        held.back()->connectToHost(QHostAddress::LocalHost, quint16(listener.reportUrl().port()));
        // The third connects too, because the system completes the connection before the listener
        // has a say. The refusal shows only as a close afterwards.
        QVERIFY(held.back()->waitForConnected(timelimits::within(5000)));
    }
    QTRY_COMPARE_WITH_TIMEOUT(held[2]->state(), QAbstractSocket::UnconnectedState, timelimits::within(10000));
    // The newcomer is turned away; the connections already held stay.
    QCOMPARE(held[0]->state(), QAbstractSocket::ConnectedState);
    QCOMPARE(held[1]->state(), QAbstractSocket::ConnectedState);
    QCOMPARE(logged.size(), 1);
    QVERIFY2(logged[0][0].toString().startsWith("127.0.0.1 holds 2 connections"), qPrintable(logged[0][0].toString()));
    // Once one goes, a new one is served.
    held[0]->disconnectFromHost();
    // Tried again until it works: the listener learns of the disconnect only once the event loop
    // has run, and until then it may close the new connection, for which statusOf() gives -1.
    QTRY_VERIFY_WITH_TIMEOUT(
        statusOf(exchange(quint16(listener.reportUrl().port()),
                          "GET /dlr?token=" + tokenOf(listener) + "&id=1&type=1 HTTP/1.1\r\nConnection: close\r\n\r\n",
                          "x", 0)
                     .answer)
            == 200,
        timelimits::within(10000));
}

void TestDlrListener::servesAnAddedPath()
{
    DlrListener listener;
    QByteArray seen;
    // The handler notes the body it was given, so the test can tell whether it was called at all.
    listener.route("/incoming", [&](const HttpRequest &request) {
        seen = request.body;
        return HttpReply{200, "taken\n"};
    });
    QString why;
    QVERIFY2(listener.listen(QHostAddress(QHostAddress::LocalHost), 0, &why), qPrintable(why));
    const quint16 port = quint16(listener.reportUrl().port());
    const QByteArray body = "from=447700900123&text=STOP";
    // Begins with the blank after the request target, so that each request below can put its own
    // path and query in front.
    const QByteArray post
        = " HTTP/1.1\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    // An added path is behind the same token check: without the token the answer is 403 and the
    // handler is not reached.
    QCOMPARE(statusOf(exchange(port, "POST /incoming?x=1" + post, "x", 0).answer), 403);
    QCOMPARE(seen, QByteArray());
    const Exchange got = exchange(port, "POST /incoming?token=" + tokenOf(listener) + post, "x", 0);
    QCOMPARE(statusOf(got.answer), 200);
    // The handler's own text is the body, straight after the blank line that ends the headers.
    QVERIFY(got.answer.endsWith("\r\n\r\ntaken\n"));
    QCOMPARE(seen, body);
}

// With a certificate the listener serves HTTPS alone, and gives Kannel https:// URLs: a client that
// trusts the certificate's authority is served, one that does not is refused in the handshake, and
// plain HTTP on the port gets no answer.
void TestDlrListener::servesReportsOverTls()
{
    const TestCertificates certificates;
    // Without certificates there is nothing to test, so the test is skipped and not failed.
    if (!certificates.isReady())
        QSKIP(qPrintable("no certificates for the test: " + certificates.error()));
    const TestCertificates::Pair good = certificates.good();
    // Declared before the listener that serves on it, and so destroyed after it.
    TlsPort port(TlsIdentity{{good.loadCertificate()}, good.loadKey()}, 5000);
    QString why;
    QVERIFY2(port.listen(QHostAddress(QHostAddress::LocalHost), 0, &why), qPrintable(why));
    DlrListener listener;
    // The port is listening already, and the listener takes the port number in its URLs from
    // there.
    QVERIFY2(listener.serveTls(port, QHostAddress(QHostAddress::LocalHost), &why), qPrintable(why));
    QUrl url = listener.reportUrl();
    QCOMPARE(url.scheme(), QStringLiteral("https"));
    QCOMPARE(url.port(), int(port.port()));
    QVERIFY(
        listener.inboundUrl().startsWith("https://127.0.0.1:" + QByteArray::number(port.port()) + "/inbound?token="));
    QSignalSpy reported(&listener, &DlrListener::reported);

    // Done before the requests are made: getWith() holds the URL by reference, and the plain
    // request uses it too.
    url.setQuery(url.query(QUrl::FullyEncoded) + QStringLiteral("&id=12&type=2&answer=stat%3AUNDELIV"),
                 QUrl::StrictMode);
    // Makes one request that trusts just the given authorities, and returns the status with the
    // network error. If nothing finishes in time, the status is -1.
    const auto getWith = [&](const QList<QSslCertificate> &authorities) {
        QNetworkRequest request(url);
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setCaCertificates(authorities);
        request.setSslConfiguration(tls);
        // A manager of its own: a kept connection would skip the handshake.
        QNetworkAccessManager network;
        // Declared after its manager, so the reply is destroyed first.
        std::unique_ptr<QNetworkReply> reply(network.get(request));
        QSignalSpy finished(reply.get(), &QNetworkReply::finished);
        return finished.wait(timelimits::within(10000))
            ? std::make_pair(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->error())
            : std::make_pair(-1, QNetworkReply::TimeoutError);
    };
    QCOMPARE(getWith({certificates.authority()}), std::make_pair(200, QNetworkReply::NoError));
    QCOMPARE(reported.size(), 1);
    QCOMPARE(reported[0][0].toLongLong(), 12);
    // With an empty list no authority is trusted, so the client breaks off in the handshake and no
    // report gets through.
    QCOMPARE(getWith({}).second, QNetworkReply::SslHandshakeFailedError);
    QCOMPARE(reported.size(), 1);

    QTcpSocket plain;
    plain.connectToHost(QHostAddress::LocalHost, port.port());
    QVERIFY(plain.waitForConnected(timelimits::within(10000)));
    // Leaves the path and query of the same URL, token included, so only the missing TLS can be
    // the reason that it fails.
    plain.write("GET " + url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority) + " HTTP/1.1\r\nHost: x\r\n\r\n");
    QTRY_COMPARE_WITH_TIMEOUT(plain.state(), QAbstractSocket::UnconnectedState, timelimits::within(10000));
    QVERIFY(!plain.readAll().contains("HTTP/1.1 200"));
    QCOMPARE(reported.size(), 1);
}

// Waits in the event loop, where the listener of the same thread gets to answer. Gives -1 if the
// reply does not finish in time, which no expected status equals.
int TestDlrListener::get(const QUrl &url)
{
    std::unique_ptr<QNetworkReply> reply(m_network.get(QNetworkRequest(url)));
    QSignalSpy finished(reply.get(), &QNetworkReply::finished);
    if (!finished.wait())
        return -1;
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

// Brings a core application with the event loop that sockets and signals need, but no GUI.
QTEST_GUILESS_MAIN(TestDlrListener)
#include "tst_dlrlistener.moc"
