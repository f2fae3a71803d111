// Delivery reports: the parser of the report URL's query, and the listener that Kannel calls, which
// takes reports only with the store's secret token.
#include "auth/passwords.h"
#include "kannel/dlrlistener.h"
#include "kannel/dlrreport.h"
#include "ledger/store.h"
#include "storesteps.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace server;

namespace server {
char *toString(const DeliveryReport &r)
{
    const std::unique_ptr<char[]> reason(QTest::toPrettyUnicode(r.reason));
    return qstrdup(QByteArray("{id " + QByteArray::number(r.id) + ", state " + QByteArray::number(int(r.state))
                              + ", reason " + reason.get() + "}")
                       .constData());
}
} // namespace server

using Report = std::optional<DeliveryReport>;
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

private:
    int get(const QUrl &url);

    QNetworkAccessManager m_network;
};

void TestDlrListener::parsesReport_data()
{
    QTest::addColumn<QByteArray>("query");
    QTest::addColumn<Report>("report");

    const QString receipt
        = "id:7 sub:001 dlvrd:000 submit date:2612162222 done date:2612162222 stat:UNDELIV err:001 text:";
    QTest::newRow("delivered") << QByteArray("id=42&type=1&answer=id%3A7+stat%3ADELIVRD")
                               << Report(DeliveryReport{42, ReportState::Delivered, {}});
    QTest::newRow("undeliverable, receipt text as reason")
        << QByteArray("id=42&type=2&answer=id%3A7+sub%3A001+dlvrd%3A000+submit+date%3A2612162222+done+date%3A"
                      "2612162222+stat%3AUNDELIV+err%3A001+text%3A")
        << Report(DeliveryReport{42, ReportState::Failed, receipt});
    QTest::newRow("expired") << QByteArray("id=3&type=2&answer=stat%3AEXPIRED")
                             << Report(DeliveryReport{3, ReportState::Expired, "stat:EXPIRED"});
    QTest::newRow("rejected by the SMSC")
        << QByteArray("id=9&type=16&answer=NACK%2F0x0000000b%2FInvalid+Destination+Address")
        << Report(DeliveryReport{9, ReportState::Failed, "NACK/0x0000000b/Invalid Destination Address"});
    QTest::newRow("buffered") << QByteArray("id=9&type=4&answer=")
                              << Report(DeliveryReport{9, ReportState::Buffered, {}});
    QTest::newRow("accepted by the SMSC")
        << QByteArray("id=9&type=8&answer=ACK%2F") << Report(DeliveryReport{9, ReportState::Buffered, "ACK/", true});
    QTest::newRow("keys in any order, no answer")
        << QByteArray("type=1&id=5") << Report(DeliveryReport{5, ReportState::Delivered, {}});
    QTest::newRow("unknown key ignored") << QByteArray("id=5&type=1&smsc=sim")
                                         << Report(DeliveryReport{5, ReportState::Delivered, {}});
    QTest::newRow("control characters blanked")
        << QByteArray("id=5&type=2&answer=a%0D%0Ab%00c") << Report(DeliveryReport{5, ReportState::Failed, "a b c"});
    QTest::newRow("UTF-8 answer") << QByteArray("id=5&type=2&answer=%E2%82%AC")
                                  << Report(DeliveryReport{5, ReportState::Failed, QString(QChar(0x20AC))});
    QTest::newRow("reason cut at 200") << "id=5&type=2&answer=" + QByteArray(300, 'x')
                                       << Report(DeliveryReport{5, ReportState::Failed, QString(200, u'x')});
    QTest::newRow("cut reason ends without a blank") << "id=5&type=2&answer=" + QByteArray(199, 'x')
            + "+yyyy" << Report(DeliveryReport{5, ReportState::Failed, QString(199, u'x')});
    // Malformed: nothing.
    QTest::newRow("empty") << QByteArray() << Report();
    QTest::newRow("no id") << QByteArray("type=1") << Report();
    QTest::newRow("no type") << QByteArray("id=5") << Report();
    QTest::newRow("type not filled in") << QByteArray("id=5&type=%25d&answer=%25A") << Report();
    QTest::newRow("unknown type") << QByteArray("id=5&type=3") << Report();
    QTest::newRow("combined types") << QByteArray("id=5&type=9") << Report();
    QTest::newRow("id zero") << QByteArray("id=0&type=1") << Report();
    QTest::newRow("negative id") << QByteArray("id=-5&type=1") << Report();
    QTest::newRow("id with blank") << QByteArray("id=5+&type=1") << Report();
    QTest::newRow("id too large") << QByteArray("id=99999999999999999999&type=1") << Report();
    QTest::newRow("id twice") << QByteArray("id=5&id=6&type=1") << Report();
    QTest::newRow("pair without =") << QByteArray("id=5&type=1&junk") << Report();
    QTest::newRow("encoded separator stays in the value") << QByteArray("id=5%26id%3D6&type=1") << Report();
}

void TestDlrListener::parsesReport()
{
    QFETCH(QByteArray, query);
    QFETCH(Report, report);
    QCOMPARE(parseDeliveryReport(query), report);
}

void TestDlrListener::templateParsesOnceFilledIn()
{
    QByteArray query = reportQueryTemplate(77);
    QCOMPARE(query, QByteArray("id=77&type=%d&answer=%A"));
    query.replace("%d", "1").replace("%A", "id%3A1");
    QCOMPARE(parseDeliveryReport(query), Report(DeliveryReport{77, ReportState::Delivered, {}}));
}

void TestDlrListener::servesReports_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("token"); // "right", "wrong", "none", "empty", "upper", "twice"
    QTest::addColumn<QByteArray>("query");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("reports");
    QTest::addColumn<QString>("logLine");

    const QByteArray undeliverable = "id=12&type=2&answer=stat%3AUNDELIV";
    const QString forged = QStringLiteral("ignored a delivery report without the gateway's token from 127.0.0.1: "
                                          "\"id=12&type=2&answer=stat%3AUNDELIV\"");
    QTest::newRow("report") << "/dlr"
                            << "right" << undeliverable << 200 << 1 << QString();
    QTest::newRow("token after the report's keys") << "/dlr"
                                                   << "last" << undeliverable << 200 << 1 << QString();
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
    QTest::newRow("right and wrong token") << "/dlr"
                                           << "twice" << undeliverable << 403 << 0 << forged;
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
    QCOMPARE(QByteArray::fromHex(secret).toHex(), secret);
    QVERIFY(DlrListener().reportUrl().query() != reportUrl.query());
    QSignalSpy reported(&listener, &DlrListener::reported);
    QSignalSpy logged(&listener, &DlrListener::logLine);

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
    url.setQuery(QString::fromLatin1(full), QUrl::StrictMode);
    QCOMPARE(get(url), status);
    QCOMPARE(reported.size(), reports);
    if (reports) {
        QCOMPARE(reported[0][0].toLongLong(), 12);
        QCOMPARE(reported[0][1].value<ReportState>(), ReportState::Failed);
        QCOMPARE(reported[0][2].toString(), QString("stat:UNDELIV"));
    }
    QStringList lines;
    for (const QList<QVariant> &line : std::as_const(logged))
        lines.append(line[0].toString());
    QCOMPARE(lines, logLine.isEmpty() ? QStringList() : QStringList{logLine});
}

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
    QVERIFY(
        store->queue().applyChanges({{StateChange::Kind::Submitted, due.rows[0].id, "a", ReportState::Unknown, 0},
                                     {StateChange::Kind::Submitted, due.rows[1].id, "b", ReportState::Unknown, 0}}));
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
    QUrl kannelsUrl;
    {
        DlrListener listener(*token);
        QVERIFY2(listener.listen(QHostAddress(QHostAddress::LocalHost), 0, &why), qPrintable(why));
        connect(&listener, &DlrListener::reported, this, record);
        kannelsUrl = listener.reportUrl();
        QSignalSpy logged(&listener, &DlrListener::logLine);
        const QByteArray report = "&id=" + QByteArray::number(due.rows[0].id) + "&type=2&answer=forged";
        for (const QByteArray &forged :
             {QByteArray("token=" + randomToken()), QByteArray("token="), QByteArray("x=1")}) {
            QUrl url = kannelsUrl;
            url.setQuery(QString::fromLatin1(forged + report), QUrl::StrictMode);
            QCOMPARE(get(url), 403);
        }
        QCOMPARE(logged.size(), 3);
        for (const QList<QVariant> &line : std::as_const(logged))
            QVERIFY2(!line[0].toString().contains(QString::fromLatin1(*token)), qPrintable(line[0].toString()));
        QCOMPARE(states(), (QStringList{"submitted ", "submitted "}));
    }

    // After a restart the store gives the same secret, so a report Kannel held on to still counts.
    store = std::make_unique<Store>();
    QVERIFY2(store->open(settings, &why), qPrintable(why));
    QCOMPARE(store->queue().reportToken(), token);
    DlrListener listener(*store->queue().reportToken());
    QVERIFY2(listener.listen(QHostAddress(QHostAddress::LocalHost), quint16(kannelsUrl.port()), &why), qPrintable(why));
    connect(&listener, &DlrListener::reported, this, record);
    QCOMPARE(listener.reportUrl(), kannelsUrl);
    QUrl url = kannelsUrl;
    url.setQuery(kannelsUrl.query(QUrl::FullyEncoded) + "&id=" + QString::number(due.rows[1].id)
                     + "&type=2&answer=stat%3AUNDELIV",
                 QUrl::StrictMode);
    QCOMPARE(get(url), 200);
    QCOMPARE(states(), (QStringList{"submitted ", "failed stat:UNDELIV"}));
}

int TestDlrListener::get(const QUrl &url)
{
    std::unique_ptr<QNetworkReply> reply(m_network.get(QNetworkRequest(url)));
    QSignalSpy finished(reply.get(), &QNetworkReply::finished);
    if (!finished.wait())
        return -1;
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

QTEST_GUILESS_MAIN(TestDlrListener)
#include "tst_dlrlistener.moc"
