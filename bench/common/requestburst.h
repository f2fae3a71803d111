// The benchmarks' client: one-recipient requests to a velmora-gateway port, each on its own
// connection as the window makes them, a given number of them under way at once, each timed.
#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHostAddress>
#include <QSslCipher>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QString>
#include <QTcpSocket>
#include <QTextStream>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace bench {

enum class Connection {
    Plain,      // a QTcpSocket
    PlainOnSsl, // a QSslSocket left in clear: the plain side of a comparison with Tls, on the same client code
    Tls,        // a QSslSocket, encrypted; the certificate is not checked
};

struct Burst {
    double seconds = 0;
    std::vector<double> readyMs; // connect to connected (plain) or to encrypted (TLS)
    std::vector<double> totalMs; // connect to the gateway's close after its reply
    QString session;             // TLS version and cipher
};

// Sends `total` requests to 127.0.0.1:port keeping `parallel` of them under way; nothing (and a line
// on out saying how many failed) when any failed.
inline std::optional<Burst> burst(quint16 port, Connection connection, int total, int parallel, QTextStream &out)
{
    const bool tls = connection == Connection::Tls;
    Burst result;
    int started = 0;
    int finished = 0;
    int failures = 0;
    QEventLoop loop;
    std::vector<std::unique_ptr<QTcpSocket>> sockets;
    std::function<void()> startOne = [&] {
        std::unique_ptr<QTcpSocket> socket;
        if (connection == Connection::Plain) {
            socket = std::make_unique<QTcpSocket>();
        } else {
            auto ssl = std::make_unique<QSslSocket>();
            // The gateway's work is measured, not the client's: no authority list to load per connection.
            QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
            configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
            configuration.setCaCertificates({});
            ssl->setSslConfiguration(configuration);
            socket = std::move(ssl);
        }
        QTcpSocket *raw = socket.get();
        const QByteArray request = "user=bench&pass=pw&smsto=07700900" + QByteArray::number(started++ % 1000)
            + "&smsmsg=Benchmark&smsfrom=Bench|";
        auto received = std::make_shared<QByteArray>();
        auto clock = std::make_shared<QElapsedTimer>();
        const auto ready = [&result, raw, request, clock, tls] {
            result.readyMs.push_back(clock->nsecsElapsed() / 1e6);
            if (tls && result.session.isEmpty()) {
                const auto *ssl = static_cast<const QSslSocket *>(raw);
                result.session = QStringLiteral("%1, %2").arg(
                    ssl->sessionProtocol() == QSsl::TlsV1_3 ? QStringLiteral("TLS 1.3") : QStringLiteral("TLS 1.2"),
                    ssl->sessionCipher().name());
            }
            raw->write(request);
        };
        if (tls)
            QObject::connect(static_cast<QSslSocket *>(raw), &QSslSocket::encrypted, raw, ready);
        else
            QObject::connect(raw, &QTcpSocket::connected, raw, ready);
        QObject::connect(raw, &QTcpSocket::readyRead, raw, [raw, received] { *received += raw->readAll(); });
        QObject::connect(raw, &QTcpSocket::disconnected, raw, [&, received, clock] {
            result.totalMs.push_back(clock->nsecsElapsed() / 1e6);
            if (!received->contains("\r\n00 "))
                ++failures;
            if (++finished == total)
                loop.quit();
            else if (started < total)
                startOne();
        });
        clock->start();
        if (tls)
            static_cast<QSslSocket *>(raw)->connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
        else
            raw->connectToHost(QHostAddress::LocalHost, port);
        sockets.push_back(std::move(socket));
    };
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < parallel && started < total; ++i)
        startOne();
    QTimer::singleShot(600000, &loop, &QEventLoop::quit);
    loop.exec();
    result.seconds = timer.nsecsElapsed() / 1e9;
    if (finished != total || failures > 0) {
        out << "  (" << failures << " failed, " << finished << " of " << total << " finished)\n";
        return std::nullopt;
    }
    return result;
}

} // namespace bench
