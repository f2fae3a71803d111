#include "sending/tcpclient.h"

#include "closedport.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <climits>
#include <memory>

using sending::TcpClient;

namespace {

// A gateway on 127.0.0.1 that the test drives by hand.
class LoopbackServer
{
public:
    LoopbackServer() { m_server.listen(QHostAddress::LocalHost, 0); }
    [[nodiscard]] bool isListening() const { return m_server.isListening(); }
    [[nodiscard]] qint32 port() const { return m_server.serverPort(); }

    // The next connection the server accepted, or null when none came.
    QTcpSocket *accept()
    {
        // A connection already queued has had its newConnection signal, and waiting for another
        // would use up the spy's five seconds in vain. The returned socket belongs to m_server and
        // is destroyed with it.
        if (!m_server.hasPendingConnections()) {
            QSignalSpy spy(&m_server, &QTcpServer::newConnection);
            if (!spy.wait())
                return nullptr;
        }
        return m_server.nextPendingConnection();
    }

private:
    QTcpServer m_server;
};

// Everything the client receives until it holds at least `size` characters or the data stops.
QString takeAtLeast(TcpClient &client, QSignalSpy &arrivals, qsizetype size)
{
    // The arrivals spy must exist before the peer writes. Data already there is picked up by the
    // first getData(); after that, a wait of five seconds without a signal ends the loop and what
    // has come so far is returned.
    QString got = client.getData();
    while (got.size() < size && arrivals.wait())
        got += client.getData();
    return got;
}

// Every byte the peer sends until it closes the connection.
QByteArray readToEnd(QTcpSocket *peer)
{
    // A socket that has already disconnected gives no further signal, so the wait is skipped;
    // bytes received before the close can still be read from its buffer.
    QSignalSpy closed(peer, &QTcpSocket::disconnected);
    if (peer->state() == QAbstractSocket::ConnectedState)
        closed.wait();
    return peer->readAll();
}

// Points the client at host:port and starts an attempt; false when the client refused either.
bool startAttempt(TcpClient &client, const QString &host, qint32 port)
{
    client.setRemoteHost(host);
    return client.setRemotePort(port) && client.connectToRemote();
}

// A failing QVERIFY leaves this function but not the test that called it, so a test using
// connectedPeer() has to check the peer for null before it goes on.
void connectTo(TcpClient &client, const QString &host, qint32 port)
{
    QSignalSpy connected(&client, &TcpClient::connected);
    QVERIFY(startAttempt(client, host, port));
    QVERIFY(connected.wait());
    QCOMPARE(client.state(), int(TcpClient::Connected));
}

// Connects the client to the server; the server's end of that connection, or null when none came.
QTcpSocket *connectedPeer(TcpClient &client, LoopbackServer &server)
{
    connectTo(client, "127.0.0.1", server.port());
    return server.accept();
}

// The client's signals in the order it emitted them.
class SignalLog : public QStringList
{
public:
    // Slots run in the order they were connected, so a log made before a test's own handler notes
    // a signal before that handler acts on it. A log made after connecting leaves out "state 7"
    // and "connected".
    explicit SignalLog(TcpClient &client)
    {
        QObject::connect(&client, &TcpClient::connected, &m_context, [this] { append("connected"); });
        QObject::connect(&client, &TcpClient::dataArrival, &m_context,
                         [this](qint64 n) { append(QStringLiteral("data %1").arg(n)); });
        QObject::connect(&client, &TcpClient::closedByPeer, &m_context, [this] { append("closedByPeer"); });
        QObject::connect(&client, &TcpClient::stateChanged, &m_context,
                         [this](int s) { append(QStringLiteral("state %1").arg(s)); });
    }

private:
    QObject m_context;
};

} // namespace

class TestTcpClient : public QObject
{
    Q_OBJECT

private slots:
    void acceptsPortsInRange_data();
    void acceptsPortsInRange();
    void refusesToConnectWithoutHostOrPort_data();
    void refusesToConnectWithoutHostOrPort();

    void connectsAfterReturning_data();
    void connectsAfterReturning();
    void refusesSecondConnectWhileConnected();
    void failedAttemptGoesToErrorState_data();
    void failedAttemptGoesToErrorState();
    void newAttemptIgnoresAbandonedFailure();
    void reconnectsAfterFailedAttempt();
    void closeAbandonsAttempt();

    void sendsTextInCodePage_data();
    void sendsTextInCodePage();
    void refusesToSendUnlessConnected();
    void receivesTextInCodePage();

    void peerCloseComesAfterItsData_data();
    void peerCloseComesAfterItsData();
    void ownCloseIsNotPeerClose();
    void closeFromDataHandlerSilencesPeerClose();
    void newAttemptIgnoresClosedConnection();
};

void TestTcpClient::acceptsPortsInRange_data()
{
    QTest::addColumn<qint32>("port");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("zero") << 0 << false;
    QTest::newRow("negative") << -1 << false;
    QTest::newRow("lowest") << 1 << true;
    QTest::newRow("default gateway port") << 743 << true;
    QTest::newRow("highest") << 65535 << true;
    QTest::newRow("above 16 bits") << 65536 << false;
    QTest::newRow("most negative") << qint32(INT_MIN) << false;
}

void TestTcpClient::acceptsPortsInRange()
{
    QFETCH(qint32, port);
    QFETCH(bool, accepted);
    TcpClient client;
    // A known port goes in first, to show that a refused one leaves it alone. Cut to 16 bits,
    // 65536 would become 0 and -1 would become 65535; the test expects 8 for both.
    QVERIFY(client.setRemotePort(8));
    QCOMPARE(client.setRemotePort(port), accepted);
    QCOMPARE(client.remotePort(), std::optional<quint16>(accepted ? quint16(port) : quint16(8)));
}

void TestTcpClient::refusesToConnectWithoutHostOrPort_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<qint32>("port");
    QTest::newRow("no host") << "" << 743;
    QTest::newRow("no port") << "127.0.0.1" << 0;
}

void TestTcpClient::refusesToConnectWithoutHostOrPort()
{
    QFETCH(QString, host);
    QFETCH(qint32, port);
    TcpClient client;
    client.setRemoteHost(host);
    // In this table 0 means that no port is set at all; passing it on would fail the check here,
    // as setRemotePort() refuses 0.
    if (port != 0)
        QVERIFY(client.setRemotePort(port));
    QSignalSpy states(&client, &TcpClient::stateChanged);
    QVERIFY(!client.connectToRemote());
    QCOMPARE(client.state(), int(TcpClient::Closed));
    QCOMPARE(states.count(), 0);
}

void TestTcpClient::connectsAfterReturning_data()
{
    QTest::addColumn<QString>("host");
    QTest::newRow("address") << "127.0.0.1";
    QTest::newRow("host name") << "localhost"; // may try ::1 first, where nothing listens
}

void TestTcpClient::connectsAfterReturning()
{
    QFETCH(QString, host);
    LoopbackServer server;
    QVERIFY(server.isListening());
    TcpClient client;
    SignalLog log(client);
    QVERIFY(startAttempt(client, host, server.port()));
    // Even a loopback connect that completes at once is reported only from the event loop.
    QCOMPARE(client.state(), int(TcpClient::Connecting));
    QCOMPARE(log, QStringList{});

    // The spy can be made after the attempt has started, because nothing is emitted until wait()
    // runs the event loop.
    QSignalSpy connected(&client, &TcpClient::connected);
    QVERIFY(connected.wait());
    QCOMPARE(client.state(), int(TcpClient::Connected));
    QCOMPARE(log, (QStringList{"state 7", "connected"}));
    QVERIFY(server.accept());
}

void TestTcpClient::refusesSecondConnectWhileConnected()
{
    LoopbackServer server;
    TcpClient client;
    connectTo(client, "127.0.0.1", server.port());
    QVERIFY(!client.connectToRemote());
    QCOMPARE(client.state(), int(TcpClient::Connected));
}

void TestTcpClient::failedAttemptGoesToErrorState_data()
{
    QTest::addColumn<QString>("host");
    QTest::newRow("refused") << "127.0.0.1";
    // TCP cannot connect to the broadcast address, so the system fails the connect call itself.
    // startAttempt() must still return true with the client Connecting, and the failure must come
    // later through the event loop, like a refusal from the network.
    QTest::newRow("refused at once (broadcast)") << "255.255.255.255";
    QTest::newRow("name that does not resolve") << "no-such-host.invalid";
}

void TestTcpClient::failedAttemptGoesToErrorState()
{
    QFETCH(QString, host);
    const ClosedPort closed;
    QVERIFY2(closed.isValid(), qPrintable(closed.error()));
    TcpClient client;
    SignalLog log(client);
    QVERIFY(startAttempt(client, host, closed.port()));
    QCOMPARE(client.state(), int(TcpClient::Connecting));

    QSignalSpy states(&client, &TcpClient::stateChanged);
    QVERIFY(states.wait(60000)); // a name lookup may wait for a slow resolver
    QCOMPARE(client.state(), int(TcpClient::Error));
    QCOMPARE(log, QStringList{"state 9"});

    // close() takes the client from Error to Closed without a signal. The log is compared again
    // after the event loop has run, in case one was queued.
    client.close();
    QCOMPARE(client.state(), int(TcpClient::Closed));
    QCoreApplication::processEvents();
    QCOMPARE(log, QStringList{"state 9"});
}

void TestTcpClient::reconnectsAfterFailedAttempt()
{
    const ClosedPort closed;
    QVERIFY2(closed.isValid(), qPrintable(closed.error()));
    TcpClient client;
    QSignalSpy states(&client, &TcpClient::stateChanged);
    QVERIFY(startAttempt(client, "127.0.0.1", closed.port()));
    QVERIFY(states.wait());
    QCOMPARE(client.state(), int(TcpClient::Error));

    LoopbackServer server;
    // There is no close() in between: a client in the Error state takes a new attempt directly.
    connectTo(client, "127.0.0.1", server.port());
}

// A failure the system reports inside the connect call is abandoned by close(); it must not be taken
// for the failure of the attempt that follows.
void TestTcpClient::newAttemptIgnoresAbandonedFailure()
{
    LoopbackServer server;
    TcpClient client;
    SignalLog log(client);
    QVERIFY(startAttempt(client, "255.255.255.255", server.port()));
    client.close();

    // The port from the first attempt still holds; only the host changes. A "state 9" in the log
    // would be the old failure reaching the new attempt.
    client.setRemoteHost("127.0.0.1");
    QVERIFY(client.connectToRemote());
    QSignalSpy connected(&client, &TcpClient::connected);
    QVERIFY(connected.wait());
    QCOMPARE(log, (QStringList{"state 7", "connected"}));
}

void TestTcpClient::closeAbandonsAttempt()
{
    LoopbackServer server;
    TcpClient client;
    SignalLog log(client);
    QVERIFY(startAttempt(client, "127.0.0.1", server.port()));
    // The event loop has not run yet, so the client is still Connecting. The server may or may not
    // get a connection out of this, so a null from accept() below is no failure.
    client.close();
    QCOMPARE(client.state(), int(TcpClient::Closed));

    // Whatever the network did with the attempt, the client says nothing of it afterwards.
    if (QTcpSocket *peer = server.accept())
        readToEnd(peer);
    QCoreApplication::processEvents();
    QCOMPARE(log, QStringList{});
    QCOMPARE(client.state(), int(TcpClient::Closed));
}

void TestTcpClient::sendsTextInCodePage_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("request line") << "user=u&pass=p&smsto=0711&smsmsg=hi&smsfrom=S|"
                                  << QByteArray("user=u&pass=p&smsto=0711&smsmsg=hi&smsfrom=S|");
    // The bytes are those of Windows-1252. The literal is split after \x80 because a hex escape
    // takes in every hex digit that follows it, so the 5 would become part of the escape.
    QTest::newRow("western letters") << QString::fromUtf8("Café €5 £")
                                     << QByteArray("Caf\xE9 \x80"
                                                   "5 \xA3");
    QTest::newRow("outside the code page") << QString::fromUtf8("Ω✓") << QByteArray("??");
    // UTF-16 holds the emoji in two units, but one "?" must go out for it, not two.
    QTest::newRow("surrogate pair is one character") << QString::fromUtf8("a😀b") << QByteArray("a?b");
    QTest::newRow("line ends pass unchanged") << "a\r\nb\nc\r" << QByteArray("a\r\nb\nc\r");
    QTest::newRow("nothing") << "" << QByteArray();
}

void TestTcpClient::sendsTextInCodePage()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    LoopbackServer server;
    TcpClient client;
    QTcpSocket *peer = connectedPeer(client, server);
    QVERIFY(peer);

    QVERIFY(client.sendData(text));
    client.close(); // what was handed over still goes out, and nothing after it
    QCOMPARE(readToEnd(peer), bytes);
}

void TestTcpClient::refusesToSendUnlessConnected()
{
    TcpClient client;
    QVERIFY(!client.sendData(u"x"));

    LoopbackServer server;
    QVERIFY(startAttempt(client, "127.0.0.1", server.port()));
    QVERIFY(!client.sendData(u"x")); // still connecting

    QSignalSpy connected(&client, &TcpClient::connected);
    QVERIFY(connected.wait());
    QTcpSocket *peer = server.accept();
    QVERIFY(peer);
    QSignalSpy dropped(&client, &TcpClient::closedByPeer);
    // After the peer's close the client is in Closing until its own close() is called, and it must
    // refuse to send there too.
    peer->disconnectFromHost();
    QVERIFY(dropped.wait());
    QVERIFY(!client.sendData(u"x"));
}

void TestTcpClient::receivesTextInCodePage()
{
    LoopbackServer server;
    TcpClient client;
    QTcpSocket *peer = connectedPeer(client, server);
    QVERIFY(peer);

    QSignalSpy arrivals(&client, &TcpClient::dataArrival);
    peer->write("Co 1\r\n");
    // The flush pushes the first line out by itself, so the two lines may arrive in separate
    // pieces; takeAtLeast() joins them until it holds 6 + 11 = 17 characters.
    peer->flush();
    peer->write("00 \x80\xE9\xA3 ok\r\n");
    const QString expected = QString::fromUtf8("Co 1\r\n00 €é£ ok\r\n");
    QCOMPARE(takeAtLeast(client, arrivals, expected.size()), expected);
    QCOMPARE(client.getData(), QString());
}

void TestTcpClient::peerCloseComesAfterItsData_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::newRow("result line, then close") << QByteArray("00 Accepted, queued ok 250 Credits left\r\n");
    QTest::newRow("close without a word") << QByteArray();
}

void TestTcpClient::peerCloseComesAfterItsData()
{
    QFETCH(QByteArray, reply);
    LoopbackServer server;
    TcpClient client;
    QTcpSocket *peer = connectedPeer(client, server);
    QVERIFY(peer);
    SignalLog log(client);
    QString received;
    connect(&client, &TcpClient::dataArrival, this, [&] { received += client.getData(); });

    QSignalSpy dropped(&client, &TcpClient::closedByPeer);
    peer->write(reply);
    peer->disconnectFromHost();
    QVERIFY(dropped.wait());

    QCOMPARE(received, QString::fromLatin1(reply));
    // State 8 comes before closedByPeer, and both come after the data. The number of "data"
    // entries ahead of them is not fixed, as TCP may deliver the 41 bytes of the result line in
    // one piece or several, so the loop below checks only how each begins.
    QCOMPARE(log.mid(log.size() - 2), (QStringList{"state 8", "closedByPeer"}));
    for (const QString &entry : std::as_const(log).first(log.size() - 2))
        QVERIFY2(entry.startsWith("data "), qPrintable(entry));
    QCOMPARE(client.state(), int(TcpClient::Closing));

    const QStringList before = log;
    client.close();
    QCOMPARE(client.state(), int(TcpClient::Closed));
    QCoreApplication::processEvents();
    QCOMPARE(log, before);
}

void TestTcpClient::ownCloseIsNotPeerClose()
{
    LoopbackServer server;
    TcpClient client;
    // Made before connecting, so the expected log stops at "connected": the client's own close
    // adds neither "state 8" nor "closedByPeer".
    SignalLog log(client);
    QTcpSocket *peer = connectedPeer(client, server);
    QVERIFY(peer);

    client.close();
    QCOMPARE(client.state(), int(TcpClient::Closed));
    QCOMPARE(readToEnd(peer), QByteArray());
    QCoreApplication::processEvents();
    QCOMPARE(log, (QStringList{"state 7", "connected"}));
}

// The send's own flow: the result line arrives with the gateway's close, and the handler that reads
// the line closes the connection. The close that was already under way is no drop.
void TestTcpClient::closeFromDataHandlerSilencesPeerClose()
{
    LoopbackServer server;
    TcpClient client;
    QTcpSocket *peer = connectedPeer(client, server);
    QVERIFY(peer);
    SignalLog log(client);
    QString received;
    // Connected after the log, so "data 7" is noted before close() runs; 7 is the length of "00
    // ok" with its line end.
    connect(&client, &TcpClient::dataArrival, this, [&] {
        received += client.getData();
        client.close();
    });

    QSignalSpy arrivals(&client, &TcpClient::dataArrival);
    peer->write("00 ok\r\n");
    peer->disconnectFromHost();
    QVERIFY(arrivals.wait());
    // A close by the gateway that is still queued gets its chance to show in the log before the
    // log is compared.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();

    QCOMPARE(received, QString("00 ok\r\n"));
    QCOMPARE(log, QStringList{"data 7"});
    QCOMPARE(client.state(), int(TcpClient::Closed));
}

// A new send started straight from the previous reply's handler: what the old connection still had
// to report (the gateway's close) must not reach the new attempt.
void TestTcpClient::newAttemptIgnoresClosedConnection()
{
    LoopbackServer first;
    LoopbackServer second;
    TcpClient client;
    QTcpSocket *peer = connectedPeer(client, first);
    QVERIFY(peer);
    SignalLog log(client);
    bool again = true;
    // The new attempt starts inside a signal of the old connection, so the client is closed and
    // connected again while it is still emitting dataArrival.
    connect(&client, &TcpClient::dataArrival, this, [&] {
        (void)client.getData();
        client.close();
        // This is true once, so data on the second connection would not start a third. A failing
        // QVERIFY in here leaves the lambda and not the test.
        if (std::exchange(again, false)) {
            QVERIFY(client.setRemotePort(second.port()));
            QVERIFY(client.connectToRemote());
        }
    });

    QSignalSpy connected(&client, &TcpClient::connected);
    peer->write("00 ok\r\n");
    peer->disconnectFromHost();
    QVERIFY(connected.wait());

    // A "state 8" or "closedByPeer" here would be the first server's close reported against the
    // second connection. The accept() below shows that the attempt went to the new port.
    QCOMPARE(log, (QStringList{"data 7", "state 7", "connected"}));
    QCOMPARE(client.state(), int(TcpClient::Connected));
    QVERIFY(second.accept());
}

QTEST_GUILESS_MAIN(TestTcpClient)
#include "tst_tcpclient.moc"
