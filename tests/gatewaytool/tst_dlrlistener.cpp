// Delivery reports: the parser of the report URL's query, and the listener that Kannel calls.
#include "dlrlistener.h"
#include "dlrreport.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace gatewaytool;

namespace gatewaytool {
// Stands in the namespace of DeliveryReport so that QtTest finds it by argument-dependent lookup
// when it prints a failed comparison. QtTest frees the result with delete[], which is why the text
// is copied with qstrdup and not returned from a temporary.
char *toString(const DeliveryReport &r)
{
    // toPrettyUnicode hands over an array made with new[], so the holder has to be the array form
    // of unique_ptr.
    const std::unique_ptr<char[]> reason(QTest::toPrettyUnicode(r.reason));
    return qstrdup(QByteArray("{id " + QByteArray::number(r.id) + ", state " + QByteArray::number(int(r.state))
                              + ", reason " + reason.get() + "}")
                       .constData());
}
} // namespace gatewaytool

using Report = std::optional<DeliveryReport>;
// Needed before Report can be a column type for addColumn and QFETCH. An empty Report is the
// expected value of a query the parser refuses.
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

private:
    // Shared by the rows of servesReports; it has to outlive the replies it makes, which each row
    // deletes at its end.
    QNetworkAccessManager m_network;
};

void TestDlrListener::parsesReport_data()
{
    QTest::addColumn<QByteArray>("query");
    QTest::addColumn<Report>("report");

    // What the encoded answer in the second row decodes to: a plus becomes a blank and %3A a
    // colon.
    const QString receipt = "id:7 sub:001 dlvrd:000 submit date:2612162222 done date:2612162222 stat:UNDELIV err:001 text:";
    // A delivered report keeps no reason, even when the SMSC's answer came with it.
    QTest::newRow("delivered") << QByteArray("id=42&type=1&answer=id%3A7+stat%3ADELIVRD")
                               << Report(DeliveryReport{42, ReportState::Delivered, {}});
    QTest::newRow("undeliverable, receipt text as reason")
        << QByteArray("id=42&type=2&answer=id%3A7+sub%3A001+dlvrd%3A000+submit+date%3A2612162222+done+date%3A"
                      "2612162222+stat%3AUNDELIV+err%3A001+text%3A")
        << Report(DeliveryReport{42, ReportState::Failed, receipt});
    QTest::newRow("expired") << QByteArray("id=3&type=2&answer=stat%3AEXPIRED")
                             << Report(DeliveryReport{3, ReportState::Expired, "stat:EXPIRED"});
    QTest::newRow("rejected by the SMSC") << QByteArray("id=9&type=16&answer=NACK%2F0x0000000b%2FInvalid+Destination+Address")
                                          << Report(DeliveryReport{9, ReportState::Failed, "NACK/0x0000000b/Invalid Destination Address"});
    QTest::newRow("buffered") << QByteArray("id=9&type=4&answer=") << Report(DeliveryReport{9, ReportState::Buffered, {}});
    // Types 4 and 8 both give Buffered. The last field, true, tells the acknowledgement of type 8
    // apart, which the listener answers without reporting it.
    QTest::newRow("accepted by the SMSC") << QByteArray("id=9&type=8&answer=ACK%2F")
                                          << Report(DeliveryReport{9, ReportState::Buffered, "ACK/", true});
    QTest::newRow("keys in any order, no answer") << QByteArray("type=1&id=5") << Report(DeliveryReport{5, ReportState::Delivered, {}});
    QTest::newRow("unknown key ignored") << QByteArray("id=5&type=1&smsc=sim") << Report(DeliveryReport{5, ReportState::Delivered, {}});
    // CR and LF together leave one blank, not two, and the NUL does not end the text: a, CR, LF,
    // b, NUL, c becomes "a b c".
    QTest::newRow("control characters blanked") << QByteArray("id=5&type=2&answer=a%0D%0Ab%00c")
                                                << Report(DeliveryReport{5, ReportState::Failed, "a b c"});
    QTest::newRow("UTF-8 answer") << QByteArray("id=5&type=2&answer=%E2%82%AC") << Report(DeliveryReport{5, ReportState::Failed, QString(QChar(0x20AC))});
    QTest::newRow("reason cut at 200") << "id=5&type=2&answer=" + QByteArray(300, 'x')
                                       << Report(DeliveryReport{5, ReportState::Failed, QString(200, u'x')});
    // The answer decodes to 199 x, a blank and four y. The cut at 200 would leave the blank last,
    // so it goes too and 199 characters remain.
    QTest::newRow("cut reason ends without a blank") << "id=5&type=2&answer=" + QByteArray(199, 'x') + "+yyyy"
                                                     << Report(DeliveryReport{5, ReportState::Failed, QString(199, u'x')});
    // Malformed: nothing.
    QTest::newRow("empty") << QByteArray() << Report();
    QTest::newRow("no id") << QByteArray("type=1") << Report();
    QTest::newRow("no type") << QByteArray("id=5") << Report();
    // %25d decodes to a literal %d, which is what arrives if the placeholder was never replaced;
    // it is not a number, so there is no report.
    QTest::newRow("type not filled in") << QByteArray("id=5&type=%25d&answer=%25A") << Report();
    QTest::newRow("unknown type") << QByteArray("id=5&type=3") << Report();
    // 9 is 8 + 1. The type values look like bits, but a report must carry exactly one known type,
    // not a sum.
    QTest::newRow("combined types") << QByteArray("id=5&type=9") << Report();
    QTest::newRow("id zero") << QByteArray("id=0&type=1") << Report();
    QTest::newRow("negative id") << QByteArray("id=-5&type=1") << Report();
    // The plus decodes to a blank, and "5 " is refused instead of being trimmed to 5.
    QTest::newRow("id with blank") << QByteArray("id=5+&type=1") << Report();
    // Twenty digits are past the largest qint64, which has nineteen; the id must be refused, not
    // wrapped round to another row's id.
    QTest::newRow("id too large") << QByteArray("id=99999999999999999999&type=1") << Report();
    QTest::newRow("id twice") << QByteArray("id=5&id=6&type=1") << Report();
    QTest::newRow("pair without =") << QByteArray("id=5&type=1&junk") << Report();
    // The value decodes to "5&id=6", which is no number.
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
    // Plays Kannel's part: type 1 and an encoded answer go in where the placeholders stood. This
    // ties the template to the parser, so renaming a key in one of them alone fails here.
    query.replace("%d", "1").replace("%A", "id%3A1");
    QCOMPARE(parseDeliveryReport(query), Report(DeliveryReport{77, ReportState::Delivered, {}}));
}

void TestDlrListener::servesReports_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("status");
    // The last two columns count signals: how often reported and logLine are emitted for the one
    // request of the row.
    QTest::addColumn<int>("reports");
    QTest::addColumn<int>("logLines");

    QTest::newRow("report") << "/dlr?id=12&type=2&answer=stat%3AUNDELIV" << 200 << 1 << 0;
    QTest::newRow("acknowledgement passed over") << "/dlr?id=12&type=8&answer=ACK%2F" << 200 << 0 << 0;
    QTest::newRow("malformed report") << "/dlr?id=x&type=1" << 400 << 0 << 1;
    QTest::newRow("other path") << "/status?id=12&type=1" << 404 << 0 << 0;
}

void TestDlrListener::servesReports()
{
    QFETCH(QString, path);
    QFETCH(int, status);
    QFETCH(int, reports);
    QFETCH(int, logLines);

    DlrListener listener;
    QString why;
    // Port 0 lets the system choose a free port, so the test cannot collide with a running
    // service; reportUrl() then has to carry the port chosen.
    QVERIFY2(listener.listen(QHostAddress(QHostAddress::LocalHost), 0, &why), qPrintable(why));
    QCOMPARE(listener.reportUrl().host(), QString("127.0.0.1"));
    QCOMPARE(listener.reportUrl().path(), QString("/dlr"));
    // Both spies must be connected before the request goes out, or a signal emitted while it is
    // served would be missed.
    QSignalSpy reported(&listener, &DlrListener::reported);
    QSignalSpy logged(&listener, &DlrListener::logLine);

    QUrl url = listener.reportUrl();
    url.setPath(path.section(u'?', 0, 0));
    // The query is already percent-encoded; StrictMode takes it as such instead of correcting it,
    // so the listener gets the row's own text.
    url.setQuery(path.section(u'?', 1), QUrl::StrictMode);
    std::unique_ptr<QNetworkReply> reply(m_network.get(QNetworkRequest(url)));
    QSignalSpy finished(reply.get(), &QNetworkReply::finished);
    // Client and listener live in this one thread, and the wait runs the event loop that serves
    // them both. The signal counts are read straight afterwards, so the listener must have emitted
    // before its answer arrives.
    QVERIFY(finished.wait());
    QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), status);
    QCOMPARE(reported.size(), reports);
    QCOMPARE(logged.size(), logLines);
    // Guards the indexing below, as the spy is empty in the rows that expect no report.
    if (reports) {
        QCOMPARE(reported[0][0].toLongLong(), 12);
        QCOMPARE(reported[0][1].value<ReportState>(), ReportState::Failed);
        QCOMPARE(reported[0][2].toString(), QString("stat:UNDELIV"));
    }
    if (logLines)
        QCOMPARE(logged[0][0].toString(), QString("ignored a malformed delivery report from 127.0.0.1: \"id=x&type=1\""));
}

QTEST_GUILESS_MAIN(TestDlrListener)
#include "tst_dlrlistener.moc"
