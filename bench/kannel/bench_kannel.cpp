// Throughput of delivery through Kannel, one side of the comparison per run:
//   floor:   sendsms requests straight to Kannel's smsbox, as a plain HTTP client feeds it; with
//            --report-sink it also asks for the delivery reports the gateway asks for, sent to a
//            loopback listener of its own that answers each with 200 and keeps nothing;
//   gateway: Velmora request lines to velmora-gateway, which hands each recipient to Kannel.
// Both wait until the SMSC simulator has recorded every message, then print messages per second
// (first request out to last message at the SMSC) and the latency from "accepted" (Kannel's 202, or the
// gateway's "00" line) to the SMSC, median and 95th percentile, as one line of key=value pairs.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTextStream>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace {

struct Run {
    QString mode;
    int sends = 0;      // requests (floor: one per message)
    int recipients = 1; // per request (gateway only)
    int inFlight = 10;
    QString prefix; // recipients are PREFIX + a running number
    QUrl url;       // sendsms (floor)
    QString host = QStringLiteral("127.0.0.1");
    quint16 port = 0; // the gateway (gateway)
    QString user;
    QString password;
    QString record; // the simulator's JSON lines
    QString text = QStringLiteral("Your table for two is ready at 6 pm. Reply STOP to opt out.");
    QByteArray reportUrl; // floor: where Kannel sends the delivery reports (empty: none)
};

// A delivery-report listener that keeps nothing: every HTTP request (Kannel's are GETs without a
// body) gets 200 at once, on a keep-alive connection, from a thread of its own so the reports never
// wait for the benchmark's own loop.
class ReportSink : public QTcpServer
{
public:
    quint16 start()
    {
        moveToThread(&m_thread);
        m_thread.start();
        quint16 port = 0;
        QMetaObject::invokeMethod(
            this,
            [this, &port] {
                if (listen(QHostAddress::LocalHost, 0))
                    port = serverPort();
            },
            Qt::BlockingQueuedConnection);
        return port;
    }
    ~ReportSink() override
    {
        if (!m_thread.isRunning())
            return;
        QMetaObject::invokeMethod(
            this,
            [this] {
                close();
                qDeleteAll(findChildren<QTcpSocket *>());
            },
            Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }

protected:
    void incomingConnection(qintptr descriptor) override
    {
        auto *socket = new QTcpSocket(this);
        socket->setSocketDescriptor(descriptor);
        auto pending = std::make_shared<QByteArray>();
        connect(socket, &QTcpSocket::readyRead, socket, [socket, pending] {
            pending->append(socket->readAll());
            for (qsizetype end = pending->indexOf("\r\n\r\n"); end >= 0; end = pending->indexOf("\r\n\r\n")) {
                pending->remove(0, end + 4);
                socket->write("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
            }
        });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }

private:
    QThread m_thread;
};

double nowMs()
{
    return double(QDateTime::currentMSecsSinceEpoch());
}

QString number(const Run &run, qint64 i)
{
    return run.prefix + QStringLiteral("%1").arg(i, 11 - int(run.prefix.size()), 10, QChar(u'0'));
}

// Sends `total` jobs with at most `width` at once; each job calls done() when answered.
class Pump
{
public:
    using Job = std::function<void(int index, std::function<void(bool)> done)>;
    Pump(int total, int width, Job job)
        : m_total(total)
        , m_width(width)
        , m_job(std::move(job))
    {
    }
    bool run()
    {
        QEventLoop loop;
        m_loop = &loop;
        for (int i = 0; i < m_width && m_next < m_total; ++i)
            startNext();
        if (m_finished < m_total)
            loop.exec();
        return m_failures == 0;
    }

private:
    void startNext()
    {
        const int index = m_next++;
        m_job(index, [this](bool ok) {
            m_failures += !ok;
            if (++m_finished == m_total)
                m_loop->quit();
            else if (m_next < m_total)
                startNext();
        });
    }
    int m_total, m_width, m_next = 0, m_finished = 0, m_failures = 0;
    Job m_job;
    QEventLoop *m_loop = nullptr;
};

bool runFloor(const Run &run, QHash<QString, double> &accepted)
{
    QNetworkAccessManager network;
    return Pump(run.sends, run.inFlight,
                [&](int i, std::function<void(bool)> done) {
                    const QString to = number(run, i);
                    QByteArray query = "username=" + run.user.toUtf8().toPercentEncoding()
                        + "&password=" + run.password.toUtf8().toPercentEncoding() + "&from=Bench&to=" + to.toUtf8()
                        + "&text=" + run.text.toUtf8().toPercentEncoding() + "&coding=0&charset=UTF-8&dlr-mask=31";
                    if (!run.reportUrl.isEmpty())
                        query += "&dlr-url=" + run.reportUrl.toPercentEncoding();
                    QUrl url = run.url;
                    url.setQuery(QString::fromLatin1(query), QUrl::StrictMode);
                    QNetworkReply *reply = network.get(QNetworkRequest(url));
                    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, to, done, &accepted] {
                        reply->deleteLater();
                        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
                        accepted.insert(to, nowMs());
                        done(status == 202);
                    });
                })
        .run();
}

bool runGateway(const Run &run, QHash<QString, double> &accepted)
{
    return Pump(run.sends, run.inFlight,
                [&](int i, std::function<void(bool)> done) {
                    QStringList to;
                    for (int r = 0; r < run.recipients; ++r)
                        to.append(number(run, qint64(i) * run.recipients + r));
                    const QByteArray line = "user=" + run.user.toLatin1() + "&pass=" + run.password.toLatin1()
                        + "&smsto=" + to.join(u',').toLatin1() + "&smsmsg=" + run.text.toLatin1() + "&smsfrom=Bench|";
                    auto *socket = new QTcpSocket;
                    auto *buffer = new QByteArray;
                    auto finish = [socket, buffer, done, to, &accepted](bool ok) {
                        if (ok) {
                            const double at = nowMs();
                            for (const QString &n : to)
                                accepted.insert(n, at);
                        } else {
                            std::fprintf(stderr, "gateway answered: %s\n", buffer->constData());
                        }
                        socket->disconnect();
                        socket->deleteLater();
                        delete buffer;
                        done(ok);
                    };
                    QObject::connect(socket, &QTcpSocket::connected, socket, [socket, line] { socket->write(line); });
                    QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, buffer, finish] {
                        buffer->append(socket->readAll());
                        // Progress lines start "Co" or "Pr"; the result line ends the send.
                        for (const QByteArray &piece : buffer->split('\r')) {
                            const QByteArray l = piece.trimmed();
                            if (l.size() >= 2 && !l.startsWith("Co") && !l.startsWith("Pr")) {
                                finish(l.startsWith("00"));
                                return;
                            }
                        }
                    });
                    QObject::connect(socket, &QTcpSocket::errorOccurred, socket, [finish] { finish(false); });
                    socket->connectToHost(run.host, run.port);
                })
        .run();
}

// Waits until every recipient is in the record; returns each one's arrival time in ms.
QHash<QString, double> waitForSmsc(const Run &run, qsizetype expected, int timeoutMs)
{
    QHash<QString, double> arrived;
    QFile file(run.record);
    QElapsedTimer waited;
    waited.start();
    QByteArray pending;
    while (arrived.size() < expected && waited.elapsed() < timeoutMs) {
        if (!file.isOpen() && !file.open(QIODevice::ReadOnly))
            return arrived;
        pending += file.readAll();
        const qsizetype end = pending.lastIndexOf('\n');
        if (end >= 0) {
            for (const QByteArray &l : pending.first(end).split('\n')) {
                const QJsonObject o = QJsonDocument::fromJson(l).object();
                const QString to = o.value("destination").toString();
                if (to.startsWith(run.prefix) && !arrived.contains(to))
                    arrived.insert(to, o.value("time").toString().toDouble() * 1000.0);
            }
            pending.remove(0, end + 1);
        }
        QThread::msleep(50);
    }
    return arrived;
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const auto at = std::min(values.size() - 1, std::size_t(p * double(values.size() - 1) + 0.5));
    return values[at];
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QList<QCommandLineOption> options = {
        {"mode", "floor or gateway", "MODE"},
        {"sends", "requests to make", "N"},
        {"recipients", "recipients per gateway request", "N", "1"},
        {"in-flight", "requests at once", "N", "10"},
        {"prefix", "recipient number prefix", "DIGITS"},
        {"url", "Kannel's sendsms URL (floor)", "URL"},
        {"port", "the gateway's port on 127.0.0.1 (gateway)", "PORT"},
        {"user", "sendsms user or gateway account", "NAME"},
        {"password-file", "its password, first line", "FILE"},
        {"record", "the SMSC simulator's record", "FILE"},
        {"report-sink", "floor: ask for delivery reports, sent to a listener that keeps nothing"},
    };
    parser.addOptions(options);
    parser.process(app);
    Run run;
    run.mode = parser.value("mode");
    run.sends = parser.value("sends").toInt();
    run.recipients = parser.value("recipients").toInt();
    run.inFlight = parser.value("in-flight").toInt();
    run.prefix = parser.value("prefix");
    run.url = QUrl(parser.value("url"));
    run.port = quint16(parser.value("port").toUInt());
    run.user = parser.value("user");
    run.record = parser.value("record");
    QFile secret(parser.value("password-file"));
    if (!secret.open(QIODevice::ReadOnly))
        qFatal("cannot read the password file");
    run.password = QString::fromUtf8(secret.readLine()).trimmed();

    ReportSink sink;
    if (run.mode == u"floor" && parser.isSet("report-sink")) {
        const quint16 port = sink.start();
        if (port == 0)
            qFatal("cannot listen for delivery reports");
        // The same fields the gateway asks for, on a report it does not keep.
        run.reportUrl = "http://127.0.0.1:" + QByteArray::number(port) + "/dlr?to=%p&type=%d&smsc=%i&reply=%A";
    }
    const qsizetype messages = qsizetype(run.sends) * (run.mode == u"gateway" ? run.recipients : 1);
    QHash<QString, double> accepted;
    accepted.reserve(messages);
    const double start = nowMs();
    const bool ok = run.mode == u"floor" ? runFloor(run, accepted) : runGateway(run, accepted);
    const double allAccepted = nowMs();
    if (!ok)
        std::fprintf(stderr, "some requests were refused\n");
    const QHash<QString, double> arrived = waitForSmsc(run, messages, 600000);
    double last = start;
    std::vector<double> latency;
    latency.reserve(std::size_t(messages));
    for (auto it = arrived.cbegin(); it != arrived.cend(); ++it) {
        last = std::max(last, it.value());
        if (accepted.contains(it.key()))
            latency.push_back(it.value() - accepted.value(it.key()));
    }
    const double seconds = (last - start) / 1000.0;
    QTextStream(stdout) << "mode=" << run.mode << " messages=" << messages << " at_smsc=" << arrived.size()
                        << " seconds=" << QString::number(seconds, 'f', 2)
                        << " accept_seconds=" << QString::number((allAccepted - start) / 1000.0, 'f', 2)
                        << " msgs_per_s=" << QString::number(double(arrived.size()) / seconds, 'f', 1)
                        << " latency_median_ms=" << QString::number(percentile(latency, 0.5), 'f', 0)
                        << " latency_p95_ms=" << QString::number(percentile(latency, 0.95), 'f', 0) << '\n';
    return ok && arrived.size() == messages ? 0 : 1;
}
