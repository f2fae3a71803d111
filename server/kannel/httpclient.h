// GET requests to one HTTP server over a few keep-alive connections, each carrying one request at a
// time, all on the calling thread. Made for handing messages to Kannel's sendsms interface: a request
// costs a write and a read on a connection that is already open, where Qt's general HTTP client spends
// several times the messages' own work in its thread and in the events between the two. The
// connections may be encrypted (TLS, the server's certificate checked before a request goes out).
#pragma once

#include "httpresponse.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QSslError>
#include <QString>

#include <deque>
#include <functional>
#include <memory>
#include <vector>

class QTcpSocket;
class QTimer;

namespace server {

struct HttpAnswer {
    int status = 0; // 0: no answer came, error says why
    QByteArray body;
    QString error;
    bool certificateRefused = false; // no answer because the server's certificate failed the checks
};

// TLS for the connections. The certificate must be valid now and for the host name asked for, and
// signed by one of the authorities (the system's when none are given). A fingerprint, when given,
// is the only certificate accepted, and it may be signed by no authority (a self-signed one); it
// forgives nothing else.
struct HttpTls {
    bool enabled = false;
    QList<QSslCertificate> authorities; // trusted instead of the system's; empty: the system's
    QByteArray fingerprint;             // the certificate's SHA-256 (32 bytes), or empty
};

// Why a certificate with these errors (the system's checks) and this fingerprint is refused for host,
// or nothing when it is accepted under these rules.
[[nodiscard]] QString certificateRefusal(const HttpTls &tls, const QString &host, const QSslCertificate &certificate,
                                         const QList<QSslError> &errors);

class HttpGetPool : public QObject
{
    Q_OBJECT

public:
    using Done = std::function<void(const HttpAnswer &)>;

    // At most `connections` connections to host:port at once; requests beyond them wait their turn.
    HttpGetPool(const QString &host, quint16 port, int connections, QObject *parent = nullptr);
    ~HttpGetPool() override;

    // Connections opened from now on are encrypted as this says.
    void setTls(const HttpTls &tls) { m_tls = tls; }

    // A request waiting this long for the next byte of its answer fails (30 s unless set).
    void setQuietLimit(int ms) { m_quietLimitMs = ms; }

    // Asks for `target` (the path and query, already percent-encoded); done() is called once, on this
    // thread, after get() has returned. A request that a kept-alive connection lost before any byte of
    // its answer came (the server closed it as idle) is sent once more on a new connection.
    void get(const QByteArray &target, Done done);

    [[nodiscard]] int openConnections() const { return int(m_links.size()); }

private:
    struct Job {
        QByteArray target;
        Done done;
        bool resent = false;
    };
    struct Link {
        QTcpSocket *socket = nullptr;
        QTimer *quiet = nullptr;
        HttpResponseReader reader;
        std::unique_ptr<Job> job;
        int served = 0;           // answers this connection has carried
        bool ready = true;        // a request may be written: plain, or TLS with the certificate accepted
        bool handshaking = false; // TLS: connected, the handshake not done
        QString refusal;          // why the server's certificate was refused
    };

    void pump();
    QTcpSocket *open(Link &link);
    void encrypted(QTcpSocket *socket);
    void write(Link &link);
    [[nodiscard]] QString failure(const Link &link, const QString &why) const;
    void start(Link &link, std::unique_ptr<Job> job);
    Link *linkOf(const QTcpSocket *socket);
    void readFrom(QTcpSocket *socket);
    void lost(QTcpSocket *socket, const QString &why, bool peerClosed);
    void drop(QTcpSocket *socket);
    void answer(std::unique_ptr<Job> job, HttpAnswer answer);

    QString m_host;
    quint16 m_port;
    QByteArray m_hostHeader;
    int m_maxLinks;
    int m_quietLimitMs = 30000;
    HttpTls m_tls;
    std::vector<std::unique_ptr<Link>> m_links;
    std::deque<std::unique_ptr<Job>> m_waiting;
};

} // namespace server
