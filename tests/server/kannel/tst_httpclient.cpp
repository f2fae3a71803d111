// The gateway's HTTP client for Kannel's sendsms: the response reader on its own, fed whole and a
// byte at a time, and the connection pool against a small scripted server on 127.0.0.1, plain and
// with TLS (certificates made by openssl for the run), the Kannel backend's view of a refused one.
#include "kannel/httpclient.h"
#include "kannel/httpresponse.h"
#include "kannel/kannelbackend.h"
#include "closedport.h"
#include "scriptedhttpserver.h"

#include "common/fingerprint.h"
#include "testcertificates.h"

#include <QSignalSpy>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <functional>

using namespace server;
using State = HttpResponseReader::State;
// QTest tables keep their cells as meta types, so State must be declared as one before
// readsResponse_data() adds it as a column. The macro specialises a Qt template and has to stay
// outside every namespace.
Q_DECLARE_METATYPE(HttpResponseReader::State)

namespace {

// Each extra header must bring its own \r\n, because the blank line that ends the head is appended
// straight after it.
QByteArray accepted(const QByteArray &extraHeaders = {})
{
    // 24 is the exact byte count of the text: 3 for "0: " and 21 for the rest. Change the text and
    // the number must follow, or the reader waits for more or finds bytes left over.
    return "HTTP/1.1 202 Accepted\r\nContent-Length: 24\r\n" + extraHeaders + "\r\n0: Accepted for delivery";
}

// Answers are kept in the order they arrive, which over two connections need not be the order
// asked. One object may serve several pools in turn; its count then runs on.
struct Answers {
    QList<HttpAnswer> got;
    // The callback holds a pointer to this object, so it must stay in place while a request is
    // pending. The tests wait for every expected answer before they return.
    HttpGetPool::Done collect()
    {
        return [this](const HttpAnswer &answer) { got.append(answer); };
    }
};

} // namespace

// QTest runs the private slots in the order declared, and a slot ending in _data fills the table
// for its namesake, which then runs once per row.
class TestHttpClient : public QObject
{
    Q_OBJECT

private slots:
    void readsResponse_data();
    void readsResponse();
    void refusesOversizedResponse_data();
    void refusesOversizedResponse();

    void carriesRequestsOverKeptConnections();
    void resendsOnceWhatAnIdleConnectionLost();
    void doesNotReuseAConnectionThatMisbehaved_data();
    void doesNotReuseAConnectionThatMisbehaved();
    void readsBodyThatRunsToTheClose();
    void failsWithoutAnswer_data();
    void failsWithoutAnswer();

    void checksCertificates_data();
    void checksCertificates();
    void defersOnceWhileTheCertificateIsRefused();

private:
    // Made on first need and shared by both TLS tests, so the keys are generated once per run and
    // not at all when only other tests are chosen.
    std::unique_ptr<TestCertificates> m_certificates;
};

// thenClosed says whether the peer hangs up after the bytes. Failed rows still expect whatever was
// understood before the fault: a status of 0 means the status line itself was not accepted.
void TestHttpClient::readsResponse_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("thenClosed");
    QTest::addColumn<State>("state");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("keepAlive");

    const QByteArray kannel = "0: Accepted for delivery";
    QTest::newRow("length, kept alive") << accepted() << false << State::Done << 202 << kannel << true;
    // The header is a list, and "close" wins even though "Keep-Alive" stands before it.
    QTest::newRow("length, connection close")
        << accepted("Connection: Keep-Alive, close\r\n") << false << State::Done << 202 << kannel << false;
    QTest::newRow("HTTP/1.0 closes") << QByteArray("HTTP/1.0 403 Forbidden\r\nContent-Length: 9\r\n\r\nforbidden")
                                     << false << State::Done << 403 << QByteArray("forbidden") << false;
    QTest::newRow("HTTP/1.0 kept alive when it says so")
        << QByteArray("HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nContent-Length: 2\r\n\r\nok") << false
        << State::Done << 200 << QByteArray("ok") << true;
    // Names match in any case, blanks around a value are dropped, and only the first colon
    // separates name from value, so "a:b" survives as a value.
    QTest::newRow("bare line feeds, any case, no reason")
        << QByteArray("HTTP/1.1 202\ncontent-length:  3 \nX-Other: a:b\n\nabc") << false << State::Done << 202
        << QByteArray("abc") << true;
    // Chunk sizes are hexadecimal: 3 covers "0: " and 15 means 21 bytes, "Accepted for delivery",
    // 24 in all. The extension after the semicolon is ignored, and the answer ends only after the
    // trailer's blank line.
    QTest::newRow("chunked, with extension and trailer")
        << QByteArray("HTTP/1.1 202 Accepted\r\nTransfer-Encoding: chunked\r\n\r\n3;x=y\r\n0: \r\n15\r\nAccepted for "
                      "delivery\r\n0\r\nX-Trailer: 1\r\n\r\n")
        << false << State::Done << 202 << kannel << true;
    // A 100 is not the answer: its head is dropped and the reader starts over with the next one,
    // so the status is 202.
    QTest::newRow("interim answer first")
        << QByteArray("HTTP/1.1 100 Continue\r\n\r\n") + accepted() << false << State::Done << 202 << kannel << true;
    // A 204 has no body by definition, so it is done at the blank line although no length was
    // given, and the connection stays usable.
    QTest::newRow("no content") << QByteArray("HTTP/1.1 204 No Content\r\n\r\n") << false << State::Done << 204
                                << QByteArray() << true;
    // With neither a length nor chunks only the close marks the end, so the reader must stay in
    // Reading however much has come, and such a connection can't be kept.
    QTest::newRow("body to the close, open") << QByteArray("HTTP/1.1 202 Accepted\r\n\r\n0: Acc") << false
                                             << State::Reading << 202 << QByteArray("0: Acc") << false;
    QTest::newRow("body to the close, closed") << QByteArray("HTTP/1.1 202 Accepted\r\n\r\n0: Acc") << true
                                               << State::Done << 202 << QByteArray("0: Acc") << false;

    // 6 of the 24 promised bytes came. Unlike the row before, a length was given, so the close is
    // a failure and not the end.
    QTest::newRow("cut in the body") << QByteArray("HTTP/1.1 202 Accepted\r\nContent-Length: 24\r\n\r\n0: Acc") << true
                                     << State::Failed << 202 << QByteArray("0: Acc") << false;
    // The status line was complete, so 202 is known, but a head without its blank line is no
    // answer.
    QTest::newRow("cut in the head") << QByteArray("HTTP/1.1 202 Accepted\r\nContent-Le") << true << State::Failed
                                     << 202 << QByteArray() << false;
    // Even a close exactly on a chunk boundary is a cut, because the closing chunk of size 0 never
    // came.
    QTest::newRow("cut between chunks") << QByteArray(
        "HTTP/1.1 202 Accepted\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n")
                                        << true << State::Failed << 202 << QByteArray("abc") << false;
    QTest::newRow("not HTTP") << QByteArray("0: Accepted for delivery\r\n") << false << State::Failed << 0
                              << QByteArray() << false;
    QTest::newRow("HTTP/2") << QByteArray("HTTP/2 200\r\n\r\n") << false << State::Failed << 0 << QByteArray() << false;
    QTest::newRow("status not three digits")
        << QByteArray("HTTP/1.1 20x Accepted\r\n\r\n") << false << State::Failed << 0 << QByteArray() << false;
    // Two lengths that disagree leave no way to tell where the body ends, so the head is refused
    // before any body is taken.
    QTest::newRow("two lengths") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\nabc")
                                 << false << State::Failed << 200 << QByteArray() << false;
    QTest::newRow("signed length") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n") << false
                                   << State::Failed << 200 << QByteArray() << false;
    // Only plain chunking is undone; a further coding such as gzip is refused rather than handed
    // on as if it were text.
    QTest::newRow("compressed") << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n") << false
                                << State::Failed << 200 << QByteArray() << false;
    QTest::newRow("folded header") << QByteArray("HTTP/1.1 200 OK\r\nX-A: 1\r\n 2\r\n\r\n") << false << State::Failed
                                   << 200 << QByteArray() << false;
    // After the 2 announced bytes a line end must follow; "c" stands there instead. "ab" is
    // already in the body by then.
    QTest::newRow("chunk longer than it said")
        << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nabc\r\n0\r\n\r\n") << false
        << State::Failed << 200 << QByteArray("ab") << false;
    QTest::newRow("chunk size not hex") << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n")
                                        << false << State::Failed << 200 << QByteArray() << false;
    // Not skipped like the 100 above: after a 101 the connection would no longer speak HTTP, so
    // nothing readable could follow.
    QTest::newRow("switching protocols") << QByteArray("HTTP/1.1 101 Switching Protocols\r\n\r\n") << false
                                         << State::Failed << 101 << QByteArray() << false;
}

void TestHttpClient::readsResponse()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, thenClosed);
    QFETCH(State, state);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(bool, keepAlive);

    // Whole, and a byte at a time: where the network cuts makes no difference.
    for (const qsizetype piece : {bytes.size(), qsizetype(1)}) {
        HttpResponseReader reader;
        // Feeding stops as soon as the reader is done or failed, so each row also shows that the
        // verdict falls within the bytes given. qMin trims the last piece to what is left.
        for (qsizetype at = 0; at < bytes.size() && reader.state() == State::Reading; at += piece)
            reader.feed(QByteArrayView(bytes).sliced(at, qMin(piece, bytes.size() - at)));
        if (thenClosed)
            reader.closed();
        QCOMPARE(reader.state(), state);
        QCOMPARE(reader.status(), status);
        QCOMPARE(reader.body(), body);
        QCOMPARE(reader.keepAlive(), keepAlive);
        // An error text is there exactly when the state is Failed, so callers may test either one.
        QCOMPARE(reader.error().isEmpty(), state != State::Failed);
    }
}

// The sizes are computed from the reader's own limits, so the rows keep probing the edge if a
// limit is changed.
void TestHttpClient::refusesOversizedResponse_data()
{
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<qsizetype>("bodyBytes");

    const QByteArray huge = QByteArray::number(HttpResponseReader::maxBodyBytes + 1);
    // The filler alone fills the limit and the text before it goes over. No line end ever comes,
    // so the reader must count bytes, not finished lines.
    QTest::newRow("head without end") << "HTTP/1.1 200 OK\r\nX-Long: "
            + QByteArray(HttpResponseReader::maxHeaderBytes, 'a')
                                      << qsizetype(0);
    // Each line is 8 bytes, so the lines add up to the limit less at most 7, and the 17 bytes of
    // the status line take it over. It is the sum that counts, as no single line is long.
    QTest::newRow("many header lines") << "HTTP/1.1 200 OK\r\n"
            + QByteArray("X-A: b\r\n").repeated(HttpResponseReader::maxHeaderBytes / 8)
                                       << qsizetype(0);
    // No body follows: the announced length is enough to refuse, before anything is stored.
    QTest::newRow("length over the limit") << "HTTP/1.1 200 OK\r\nContent-Length: " + huge + "\r\n\r\n" << qsizetype(0);
    QTest::newRow("chunk over the limit") << "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
            + QByteArray::number(HttpResponseReader::maxBodyBytes + 1, 16)
            + "\r\n" << qsizetype(0);
    // Nothing announces the size here, so the reader can only notice while the bytes arrive.
    QTest::newRow("body to the close, over the limit")
        << QByteArray("HTTP/1.1 200 OK\r\n\r\n") << HttpResponseReader::maxBodyBytes + 1;
}

void TestHttpClient::refusesOversizedResponse()
{
    QFETCH(QByteArray, head);
    QFETCH(qsizetype, bodyBytes);

    HttpResponseReader reader;
    reader.feed(head);
    const QByteArray block(64 * 1024, 'x');
    // The last block is trimmed so that exactly bodyBytes go out, one more than allowed. The loop
    // ends early once the reader has given up.
    for (qsizetype sent = 0; sent < bodyBytes && reader.state() == State::Reading; sent += block.size())
        reader.feed(QByteArrayView(block).first(qMin(block.size(), bodyBytes - sent)));
    QCOMPARE(reader.state(), State::Failed);
    // The limit also holds for what a failed reader keeps, so a hostile size can't fill the
    // memory.
    QVERIFY(reader.body().size() <= HttpResponseReader::maxBodyBytes);
}

void TestHttpClient::carriesRequestsOverKeptConnections()
{
    ScriptedHttpServer server([](int, int, const QByteArray &) { return accepted(); });
    QVERIFY(server.isListening());
    // The last argument caps the open connections at 2, so six requests have to queue and share
    // them.
    HttpGetPool pool("127.0.0.1", server.serverPort(), 2);
    Answers answers;
    for (int i = 0; i < 6; ++i)
        pool.get("/cgi-bin/sendsms?to=" + QByteArray::number(i), answers.collect());
    QVERIFY(answers.got.isEmpty()); // never answered inside get()
    QTRY_COMPARE(answers.got.size(), 6);
    for (const HttpAnswer &answer : std::as_const(answers.got)) {
        QCOMPARE(answer.status, 202);
        QCOMPARE(answer.body, QByteArray("0: Accepted for delivery"));
        QCOMPARE(answer.error, QString());
    }
    QCOMPARE(server.connections, 2);
    QCOMPARE(server.mostAtOnce, 2);
    QCOMPARE(pool.openConnections(), 2);
    QByteArrayList asked = server.heads;
    // Two connections deliver in no fixed order. The numbers are single digits, so sorting the
    // bytes puts to=0 first.
    std::sort(asked.begin(), asked.end());
    QCOMPARE(asked.first(),
             QByteArray("GET /cgi-bin/sendsms?to=0 HTTP/1.1\r\nHost: 127.0.0.1:")
                 + QByteArray::number(server.serverPort()));

    // Later requests go over the same connections.
    pool.get("/cgi-bin/sendsms?to=6", answers.collect());
    QTRY_COMPARE(answers.got.size(), 7);
    QCOMPARE(answers.got.last().status, 202);
    QCOMPARE(server.connections, 2);
}

void TestHttpClient::resendsOnceWhatAnIdleConnectionLost()
{
    // Each connection carries one answer, then the server drops it without saying so (as a server
    // does with a connection it finds idle), and the next request there gets nothing back.
    ScriptedHttpServer server(
        [](int, int request, const QByteArray &) { return request == 0 ? accepted() : ScriptedHttpServer::closeNow; });
    // With a single connection allowed, "/second" must try the one left over from "/first".
    HttpGetPool pool("127.0.0.1", server.serverPort(), 1);
    Answers answers;
    pool.get("/first", answers.collect());
    QTRY_COMPARE(answers.got.size(), 1);
    pool.get("/second", answers.collect());
    QTRY_COMPARE(answers.got.size(), 2);
    QCOMPARE(answers.got.last().status, 202);
    QCOMPARE(answers.got.last().error, QString());
    // Three requests were read: "/first" and "/second" on the first connection, where the latter
    // got nothing, then "/second" again on a new one, where it is request 0 and is answered.
    QCOMPARE(server.heads.size(), 3);
    QVERIFY(server.heads.at(1).startsWith("GET /second "));
    QVERIFY(server.heads.at(2).startsWith("GET /second "));
    QCOMPARE(server.connections, 2);

    // Once only: a fresh connection that gets no answer either is a failure, not a loop.
    ScriptedHttpServer mute([](int connection, int request, const QByteArray &) {
        return connection == 0 && request == 0 ? accepted() : ScriptedHttpServer::closeNow;
    });
    HttpGetPool again("127.0.0.1", mute.serverPort(), 1);
    again.get("/first", answers.collect());
    // The same Answers goes on counting from the two above, hence 3 and then 4.
    QTRY_COMPARE(answers.got.size(), 3);
    again.get("/second", answers.collect());
    QTRY_COMPARE(answers.got.size(), 4);
    QCOMPARE(answers.got.last().status, 0);
    QCOMPARE(answers.got.last().error, QString("the connection closed without an answer"));
    QCOMPARE(mute.heads.size(), 3);
}

void TestHttpClient::doesNotReuseAConnectionThatMisbehaved_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<int>("status");

    QTest::newRow("told to close") << accepted("Connection: close\r\n") << 202;
    // The length ends the answer, which still counts. The bytes after it would be taken for the
    // start of the next answer, so the connection has to go.
    QTest::newRow("more bytes than the answer") << accepted() + "garbage" << 202;
    // Four digits are no status, so the caller gets 0 and an error text.
    QTest::newRow("malformed answer") << QByteArray("HTTP/1.1 2000 OK\r\n\r\n") << 0;
}

void TestHttpClient::doesNotReuseAConnectionThatMisbehaved()
{
    QFETCH(QByteArray, answer);
    QFETCH(int, status);

    ScriptedHttpServer server([&](int, int, const QByteArray &) { return answer; });
    HttpGetPool pool("127.0.0.1", server.serverPort(), 1);
    Answers answers;
    pool.get("/a", answers.collect());
    QTRY_COMPARE(answers.got.size(), 1);
    QCOMPARE(answers.got[0].status, status);
    QCOMPARE(answers.got[0].error.isEmpty(), status != 0);
    pool.get("/b", answers.collect());
    QTRY_COMPARE(answers.got.size(), 2);
    // The pool may hold only one connection, so a second one proves that the first was given up.
    QCOMPARE(server.connections, 2);
}

void TestHttpClient::readsBodyThatRunsToTheClose()
{
    ScriptedHttpServer server([](int, int, const QByteArray &) {
        return "HTTP/1.1 202 Accepted\r\n\r\n0: Accepted for delivery" + ScriptedHttpServer::closeNow;
    });
    HttpGetPool pool("127.0.0.1", server.serverPort(), 1);
    Answers answers;
    pool.get("/", answers.collect());
    QTRY_COMPARE(answers.got.size(), 1);
    QCOMPARE(answers.got[0].status, 202);
    QCOMPARE(answers.got[0].body, QByteArray("0: Accepted for delivery"));
    // Polled, so that the test does not depend on the pool having let go of the socket by the time
    // the answer is delivered.
    QTRY_COMPARE(pool.openConnections(), 0);
}

void TestHttpClient::failsWithoutAnswer_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<int>("quietLimitMs");
    QTest::addColumn<QString>("error");

    // Only the silent cases wait for the quiet limit; the others must fail for their own reason long
    // before it, however slow the machine.
    QTest::newRow("nothing listens") << QByteArray() << 30000 << "Connection refused";
    QTest::newRow("silent") << ScriptedHttpServer::silence << 300 << "no answer within 0.3 s";
    // The 202 was read, but an unfinished answer must not pass for one: the caller sees status 0.
    QTest::newRow("falls silent in the body")
        << QByteArray("HTTP/1.1 202 Accepted\r\nContent-Length: 24\r\n\r\n0: Acc") << 300 << "no answer within 0.3 s";
    QTest::newRow("closes in the body") << QByteArray("HTTP/1.1 202 Accepted\r\nContent-Length: 24\r\n\r\n0: Acc")
            + ScriptedHttpServer::closeNow
                                        << 30000 << "the connection closed in the middle of the answer";
}

void TestHttpClient::failsWithoutAnswer()
{
    QFETCH(QByteArray, answer);
    QFETCH(int, quietLimitMs);
    QFETCH(QString, error);

    ScriptedHttpServer server([&](int, int, const QByteArray &) { return answer; });
    // No answer at all: a port where nothing listens, held so for the whole case.
    const ClosedPort closed;
    QVERIFY2(closed.isValid(), qPrintable(closed.error()));
    const quint16 port = answer.isEmpty() ? closed.port() : server.serverPort();
    HttpGetPool pool("127.0.0.1", port, 2);
    pool.setQuietLimit(quietLimitMs);
    Answers answers;
    // Two requests on two connections: each must get its own failure, and neither may leave a
    // connection behind.
    pool.get("/a", answers.collect());
    pool.get("/b", answers.collect());
    QTRY_COMPARE(answers.got.size(), 2);
    for (const HttpAnswer &got : std::as_const(answers.got)) {
        QCOMPARE(got.status, 0);
        QCOMPARE(got.error, error);
    }
    QCOMPARE(pool.openConnections(), 0);
}

// With TLS the request (and the password in it) goes out only to a server whose certificate passes:
// valid now, for the host asked for, signed by a trusted authority or the one trusted fingerprint.
void TestHttpClient::checksCertificates_data()
{
    // Made here because this runs before the first row, and the test itself uses the pointer
    // without checking it.
    if (!m_certificates)
        m_certificates = std::make_unique<TestCertificates>();
    QTest::addColumn<QString>("served");  // the server's certificate, or plain: no TLS at all
    QTest::addColumn<bool>("caFile");     // the test authority trusted instead of the system's
    QTest::addColumn<QString>("trusted"); // the certificate whose fingerprint is trusted, if any
    QTest::addColumn<int>("quietLimitMs");
    QTest::addColumn<QString>("error"); // %PORT, %SEEN (the served fingerprint), %TRUSTED; empty: accepted

    const QString host = QStringLiteral("the certificate of 127.0.0.1");
    QTest::newRow("trusted by ca-file") << "good" << true << "" << 30000 << "";
    // A matching fingerprint is enough by itself: no authority has to vouch for the certificate.
    QTest::newRow("trusted by fingerprint") << "selfsigned" << false << "selfsigned" << 30000 << "";
    QTest::newRow("self-signed, nothing trusted")
        << "selfsigned" << false << "" << 30000 << host + " (%SEEN) is signed by no authority trusted here";
    QTest::newRow("authority not in ca-file")
        << "selfsigned" << true << "" << 30000 << host + " (%SEEN) is signed by no authority trusted here";
    QTest::newRow("wrong fingerprint") << "selfsigned" << false << "renewed" << 30000
                                       << host + " has the fingerprint %SEEN, not the trusted %TRUSTED";
    // Once a fingerprint is set it decides alone; a signature by the trusted authority does not
    // make up for a different one.
    QTest::newRow("signed, but not the trusted fingerprint")
        << "good" << true << "selfsigned" << 30000 << host + " has the fingerprint %SEEN, not the trusted %TRUSTED";
    QTest::newRow("wrong host name") << "wrongname" << true << "" << 30000
                                     << host + " is made for elsewhere.velmora.example, not 127.0.0.1";
    QTest::newRow("expired") << "expired" << true << "" << 30000 << host + " expired on 2020-01-02 00:00 UTC";
    QTest::newRow("fingerprint does not forgive expiry")
        << "expired" << false << "expired" << 30000 << host + " expired on 2020-01-02 00:00 UTC";
    // The text stops after the colon because the TLS library words the rest; the test compares
    // only the beginning.
    QTest::newRow("plain server that answers")
        << "plain" << true << "" << 30000 << "the TLS handshake with 127.0.0.1:%PORT failed: ";
    QTest::newRow("plain server that waits")
        << "silent" << true << "" << 300 << "the TLS handshake with 127.0.0.1:%PORT did not finish within 0.3 s";
}

void TestHttpClient::checksCertificates()
{
    QFETCH(QString, served);
    QFETCH(bool, caFile);
    QFETCH(QString, trusted);
    QFETCH(int, quietLimitMs);
    QFETCH(QString, error);
    if (!QSslSocket::supportsSsl())
        QSKIP("Qt has no TLS support here");
    if (!m_certificates->isReady())
        QSKIP(qPrintable(m_certificates->error()));

    // Turns a name from the table into a certificate pair by way of a member function pointer. A
    // name not in the list yields an empty pair.
    const auto pairOf = [this](const QString &name) {
        static const QHash<QString, TestCertificates::Pair (TestCertificates::*)() const> pairs{
            {"good", &TestCertificates::good},
            {"wrongname", &TestCertificates::wrongName},
            {"expired", &TestCertificates::expired},
            {"selfsigned", &TestCertificates::selfSigned},
            {"renewed", &TestCertificates::renewed}};
        const auto it = pairs.find(name);
        return it == pairs.end() ? TestCertificates::Pair{} : ((*m_certificates).*(*it))();
    };
    const bool plain = served == u"plain" || served == u"silent";
    ScriptedHttpServer server([](int, int, const QByteArray &) { return accepted(); },
                              plain ? TestCertificates::Pair{} : pairOf(served));
    // Plain HTTP where a TLS reply is due breaks the handshake. For "silent" nothing is set, so
    // the client waits until the quiet limit.
    if (served == u"plain")
        server.junk = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    QVERIFY(server.isListening());

    HttpTls tls;
    tls.enabled = true;
    if (caFile)
        tls.authorities = {m_certificates->authority()};
    if (!trusted.isEmpty())
        tls.fingerprint = pairOf(trusted).fingerprint();
    HttpGetPool pool("127.0.0.1", server.serverPort(), 1);
    pool.setTls(tls);
    pool.setQuietLimit(quietLimitMs);
    Answers answers;
    for (int i = 0; i < 3; ++i)
        pool.get("/cgi-bin/sendsms?password=secret&to=" + QByteArray::number(i), answers.collect());
    QTRY_COMPARE(answers.got.size(), 3);

    if (error.isEmpty()) {
        // Accepted: every request answered, one after another over one kept-alive connection.
        for (const HttpAnswer &answer : std::as_const(answers.got)) {
            QCOMPARE(answer.error, QString());
            QCOMPARE(answer.status, 202);
            QCOMPARE(answer.certificateRefused, false);
        }
        QCOMPARE(server.heads.size(), 3);
        QCOMPARE(server.connections, 1);
        QCOMPARE(pool.openConnections(), 1);
        return;
    }
    // The port and the fingerprints exist only at run time, so the table carries placeholders. A
    // plain server has no certificate and so no %SEEN.
    error.replace("%PORT", QString::number(server.serverPort()));
    if (!plain)
        error.replace("%SEEN", common::formatFingerprint(pairOf(served).fingerprint()));
    error.replace("%TRUSTED", common::formatFingerprint(tls.fingerprint));
    for (const HttpAnswer &answer : std::as_const(answers.got)) {
        QCOMPARE(answer.status, 0);
        QVERIFY2(answer.error.startsWith(error), qPrintable(answer.error));
        // The flag separates a certificate that was looked at and refused from a handshake that
        // never got that far.
        QCOMPARE(answer.certificateRefused, !plain);
    }
    // Nothing was sent: the server never read a request, let alone the password in it.
    QVERIFY(server.heads.isEmpty());
    QCOMPARE(pool.openConnections(), 0);
}

// A refused certificate is, for the dispatcher, a Kannel it cannot reach: every message is deferred
// (stays queued, retried later) with the reason, and the log says why once, not once per message.
void TestHttpClient::defersOnceWhileTheCertificateIsRefused()
{
    if (!QSslSocket::supportsSsl())
        QSKIP("Qt has no TLS support here");
    // Repeated here so that this test also works when it is run alone.
    if (!m_certificates)
        m_certificates = std::make_unique<TestCertificates>();
    if (!m_certificates->isReady())
        QSKIP(qPrintable(m_certificates->error()));
    ScriptedHttpServer server([](int, int, const QByteArray &) { return accepted(); }, m_certificates->expired());
    KannelLink link;
    link.sendsmsUrl = QUrl(QStringLiteral("https://127.0.0.1:%1/cgi-bin/sendsms").arg(server.serverPort()));
    link.username = "velmora";
    link.password = "secret";
    // Room for all three messages at once, so their refusals come close together, the case in
    // which the log could repeat itself.
    link.maxInFlight = 3;
    link.reportUrl = QUrl("http://127.0.0.1:1/dlr");
    // The authority is trusted and no fingerprint is set, which leaves the expiry as the only
    // reason to refuse.
    link.tls = {true, {m_certificates->authority()}, {}};
    KannelBackend backend(link);
    // Both spies are attached before the first submit(), so no early signal is missed.
    QSignalSpy deferred(&backend, &KannelBackend::deferred);
    QSignalSpy logged(&backend, &KannelBackend::logLine);
    for (int id = 1; id <= 3; ++id) {
        Outgoing row{id, 0, {}, "demo", "Shop", "07700900001", MessageKind::Text, "Hello"};
        row.parts = 1;
        backend.submit(row);
    }
    QTRY_COMPARE(deferred.size(), 3);
    const QString why = "Kannel's certificate refused: the certificate of 127.0.0.1 expired on 2020-01-02 00:00 UTC";
    for (const QList<QVariant> &each : std::as_const(deferred))
        QCOMPARE(each.at(1).toString(), why);
    QCOMPARE(logged.size(), 1);
    QCOMPARE(logged[0][0].toString(),
             why
                 + "; check [kannel] sendsms-url, ca-file and fingerprint; messages stay "
                   "queued and are retried");
    QVERIFY(server.heads.isEmpty());
}

// No window system is needed, only the event loop that sockets and the QTRY macros run on. The moc
// file is included because the Q_OBJECT class is defined in this source file, not in a header.
QTEST_GUILESS_MAIN(TestHttpClient)
#include "tst_httpclient.moc"
