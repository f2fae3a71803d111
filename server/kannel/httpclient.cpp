#include "httpclient.h"

#include "common/certificates.h"
#include "common/fingerprint.h"

#include <QSslConfiguration>
#include <QSslSocket>
#include <QTimer>

namespace server {
namespace {

// Converted first, so that the literal UTC in the text is true whatever zone the moment carries.
QString when(const QDateTime &moment)
{
    return moment.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm 'UTC'"));
}

} // namespace

QString certificateRefusal(const HttpTls &tls, const QString &host, const QSslCertificate &certificate,
                           const QList<QSslError> &errors)
{
    const QString whose = QStringLiteral("the certificate of %1").arg(host);
    if (certificate.isNull())
        return QStringLiteral("%1 showed no certificate").arg(host);
    const QByteArray seen = common::fingerprintOf(certificate);
    if (!tls.fingerprint.isEmpty() && seen != tls.fingerprint)
        return QStringLiteral("%1 has the fingerprint %2, not the trusted %3")
            .arg(whose, common::formatFingerprint(seen), common::formatFingerprint(tls.fingerprint));
    // The fault that says most comes first; a trusted fingerprint forgives only a missing authority.
    QList<QSslError::SslError> kinds;
    for (const QSslError &error : errors)
        kinds.append(error.error());
    const qsizetype worst = common::mostTellingFault(kinds);
    if (worst >= 0) {
        switch (common::faultOf(kinds[worst])) {
        case common::CertificateFault::Expired:
            return QStringLiteral("%1 expired on %2").arg(whose, when(certificate.expiryDate()));
        case common::CertificateFault::NotYetValid:
            return QStringLiteral("%1 is valid only from %2").arg(whose, when(certificate.effectiveDate()));
        case common::CertificateFault::WrongName:
            return QStringLiteral("%1 is made for %2, not %3")
                .arg(whose,
                     common::readableNames(common::certificateNames(certificate, common::AlternativeNames::Hosts)),
                     host);
        case common::CertificateFault::Untrusted: // never the one that says most
        case common::CertificateFault::Other:
            return QStringLiteral("%1 is refused: %2").arg(whose, errors[worst].errorString());
        }
    }
    if (!errors.isEmpty() && tls.fingerprint.isEmpty())
        return QStringLiteral("%1 (%2) is signed by no authority trusted here")
            .arg(whose, common::formatFingerprint(seen));
    return {};
}

// An IPv6 host needs brackets in the Host header, to set its colons apart from the port's: "::1"
// with port 8080 gives "[::1]:8080". At least one connection is allowed, since with a limit of 0
// pump() would never open any and requests would wait forever.
HttpGetPool::HttpGetPool(const QString &host, quint16 port, int connections, QObject *parent)
    : QObject(parent)
    , m_host(host)
    , m_port(port)
    , m_hostHeader((host.contains(u':') ? '[' + host.toLatin1() + ']' : host.toLatin1()) + ':'
                   + QByteArray::number(port))
    , m_maxLinks(qMax(1, connections))
{
}

// The sockets are children of the pool, deleted by QObject's destructor when m_links is already
// gone; with their signals cut here, no handler can work on the destroyed members.
HttpGetPool::~HttpGetPool()
{
    // Answers still owed are not given: whoever asked is going away with the pool.
    for (const std::unique_ptr<Link> &link : m_links)
        link->socket->disconnect(this);
}

// Queued even when a connection is idle, so that a new request cannot overtake those already
// waiting.
void HttpGetPool::get(const QByteArray &target, Done done)
{
    m_waiting.push_back(std::make_unique<Job>(Job{target, std::move(done)}));
    pump();
}

// Gives waiting requests to idle connections, opening new ones up to the limit.
void HttpGetPool::pump()
{
    while (!m_waiting.empty()) {
        Link *idle = nullptr;
        for (const std::unique_ptr<Link> &link : m_links) {
            if (!link->job) {
                idle = link.get();
                break;
            }
        }
        if (!idle) {
            if (int(m_links.size()) >= m_maxLinks)
                return;
            auto link = std::make_unique<Link>();
            open(*link);
            // Taken before the move empties the pointer. The Link itself stays at its address on
            // the heap when the vector grows.
            idle = link.get();
            m_links.push_back(std::move(link));
        }
        std::unique_ptr<Job> job = std::move(m_waiting.front());
        m_waiting.pop_front();
        start(*idle, std::move(job));
    }
}

// The handlers capture the socket and look its Link up each time: drop() frees the Link at once,
// while the socket lives until the event loop deletes it. The timer is the socket's child and goes
// with it.
QTcpSocket *HttpGetPool::open(Link &link)
{
    auto *ssl = m_tls.enabled ? new QSslSocket(this) : nullptr;
    QTcpSocket *socket = link.socket = ssl ? ssl : new QTcpSocket(this);
    link.quiet = new QTimer(socket);
    link.quiet->setSingleShot(true);
    connect(link.quiet, &QTimer::timeout, this, [this, socket] {
        const Link *link = linkOf(socket);
        const QString limit = QString::number(m_quietLimitMs / 1000.0);
        lost(socket,
             link && !link->ready ? QStringLiteral("the TLS handshake with %1 did not finish within %2 s")
                                        .arg(QString::fromLatin1(m_hostHeader), limit)
                                  : QStringLiteral("no answer within %1 s").arg(limit),
             false);
    });
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readFrom(socket); });
    // A close by the server raises this signal and then disconnected. The first call of lost()
    // removes the Link and cuts the socket's signals, so the request is settled once.
    connect(socket, &QTcpSocket::errorOccurred, this, [this, socket](QAbstractSocket::SocketError error) {
        const Link *link = linkOf(socket);
        lost(socket, link ? failure(*link, socket->errorString()) : socket->errorString(),
             error == QAbstractSocket::RemoteHostClosedError);
    });
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
        const Link *link = linkOf(socket);
        const QString why = QStringLiteral("the server closed the connection");
        lost(socket, link ? failure(*link, why) : why, true);
    });
    if (!ssl) {
        socket->connectToHost(m_host, m_port);
        return socket;
    }
    // Nothing is written before the certificate is accepted: the request carries the password.
    link.ready = false;
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setProtocol(QSsl::TlsV1_2OrLater);
    configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
    if (!m_tls.authorities.isEmpty())
        configuration.setCaCertificates(m_tls.authorities);
    ssl->setSslConfiguration(configuration);
    // Set once the TCP connection stands, so that failure() can tell a refused connection from a
    // failed handshake.
    connect(ssl, &QSslSocket::connected, this, [this, socket] {
        if (Link *link = linkOf(socket))
            link->handshaking = true;
    });
    connect(ssl, &QSslSocket::sslErrors, this, [this, ssl](const QList<QSslError> &errors) {
        Link *link = linkOf(ssl);
        if (!link)
            return;
        link->refusal = certificateRefusal(m_tls, m_host, ssl->peerCertificate(), errors);
        if (link->refusal.isEmpty())
            ssl->ignoreSslErrors(errors);
        // Not ignored, the handshake fails and the connection is lost with the refusal.
    });
    connect(ssl, &QSslSocket::encrypted, this, [this, socket] { encrypted(socket); });
    ssl->connectToHostEncrypted(m_host, m_port);
    return socket;
}

// The handshake is done and the certificate passed the system's checks (or what they found was
// forgiven): the fingerprint, when one is trusted, is the last check before a request goes out.
void HttpGetPool::encrypted(QTcpSocket *socket)
{
    Link *link = linkOf(socket);
    auto *ssl = qobject_cast<QSslSocket *>(socket);
    if (!link || !ssl)
        return;
    // sslErrors comes only when the system's checks found something. A certificate signed by a
    // known authority but with another fingerprint raises none, and is caught here.
    link->refusal = certificateRefusal(m_tls, m_host, ssl->peerCertificate(), {});
    if (!link->refusal.isEmpty()) {
        lost(socket, link->refusal, false);
        return;
    }
    link->handshaking = false;
    link->ready = true;
    if (link->job)
        write(*link);
}

// Why a connection failed, as the operator reads it: a failure in the TLS handshake says so.
QString HttpGetPool::failure(const Link &link, const QString &why) const
{
    // The refusal is the cause; the socket's own text would tell only that the handshake failed.
    if (!link.refusal.isEmpty())
        return link.refusal;
    if (link.handshaking)
        return QStringLiteral("the TLS handshake with %1 failed: %2").arg(QString::fromLatin1(m_hostHeader), why);
    return why;
}

void HttpGetPool::start(Link &link, std::unique_ptr<Job> job)
{
    // A fresh reader for each request: lost() asks it whether any of this answer has come, and the
    // state of the previous answer would mislead it.
    link.reader = HttpResponseReader();
    link.job = std::move(job);
    // Started before anything is written, so connecting and the TLS handshake use up the same
    // limit as the wait for the first byte.
    link.quiet->start(m_quietLimitMs);
    // Written at once on an open connection, when it opens (and, with TLS, is trusted) on a new one.
    if (link.ready)
        write(link);
}

// Needs link.job to be set. HTTP/1.1 keeps the connection open by default, so no Connection header
// is sent.
void HttpGetPool::write(Link &link)
{
    link.socket->write("GET " + link.job->target + " HTTP/1.1\r\nHost: " + m_hostHeader + "\r\n\r\n");
}

// Null means the connection was already dropped; a late signal then has nothing left to do.
HttpGetPool::Link *HttpGetPool::linkOf(const QTcpSocket *socket)
{
    for (const std::unique_ptr<Link> &link : m_links) {
        if (link->socket == socket)
            return link.get();
    }
    return nullptr;
}

void HttpGetPool::readFrom(QTcpSocket *socket)
{
    Link *link = linkOf(socket);
    if (!link)
        return;
    const QByteArray bytes = socket->readAll();
    if (!link->job) {
        // Nothing was asked: whatever this is, the connection is not fit for the next request.
        drop(socket);
        pump();
        return;
    }
    // Each arrival starts the limit anew: with 30 s, an answer that brings some bytes every 20 s
    // goes on.
    link->quiet->start(m_quietLimitMs);
    switch (link->reader.feed(bytes)) {
    case HttpResponseReader::State::Reading:
        return;
    case HttpResponseReader::State::Failed:
        lost(socket, link->reader.error(), false);
        return;
    case HttpResponseReader::State::Done:
        break;
    }
    link->quiet->stop();
    ++link->served;
    // Taking the job out marks the Link idle for pump(). The answer is copied before drop() can
    // free the reader, and the callback runs last, so a get() made from it finds links and queue
    // in order.
    std::unique_ptr<Job> job = std::move(link->job);
    HttpAnswer answered{link->reader.status(), link->reader.body(), {}, false};
    if (!link->reader.keepAlive())
        drop(socket);
    pump();
    answer(std::move(job), std::move(answered));
}

// The connection ended or went wrong: its request, if any, is answered (or sent again) and the
// connection goes.
void HttpGetPool::lost(QTcpSocket *socket, const QString &why, bool peerClosed)
{
    Link *link = linkOf(socket);
    if (!link)
        return;
    std::unique_ptr<Job> job = std::move(link->job);
    HttpAnswer answered;
    answered.certificateRefused = !link->refusal.isEmpty();
    // Bytes that came together with the close may still be unread and can complete the answer, so
    // they are fed to the reader before the outcome is judged.
    if (job) {
        if (socket->bytesAvailable() > 0)
            link->reader.feed(socket->readAll());
        // An answer whose body runs to the close is complete when the server closes.
        if (link->reader.state() == HttpResponseReader::State::Done
            || (peerClosed && link->reader.closed() == HttpResponseReader::State::Done))
            answered = {link->reader.status(), link->reader.body(), {}, false};
        else
            answered.error = link->reader.state() == HttpResponseReader::State::Failed ? link->reader.error() : why;
    }
    // Sent again only if no byte of the answer came, the connection had served before and this is
    // the first loss. With served at 3 the job is queued again; on a first-use connection, with
    // served at 0, the error is reported.
    const bool again = job && answered.status == 0 && !link->reader.started() && link->served > 0 && !job->resent;
    // Frees the Link, and why may be a reference to its refusal text, so neither may be read after
    // this.
    drop(socket);
    if (again) {
        job->resent = true;
        // Goes to the front to keep its turn. The move leaves job null, which skips the answer
        // below.
        m_waiting.push_front(std::move(job));
    }
    pump();
    if (job)
        answer(std::move(job), std::move(answered));
}

// The Link goes first, so that linkOf() no longer finds it. Signals are cut before abort(), which
// would itself raise disconnected, and deletion is deferred because the socket is often still
// emitting the signal that led here.
void HttpGetPool::drop(QTcpSocket *socket)
{
    for (auto it = m_links.begin(); it != m_links.end(); ++it) {
        if ((*it)->socket == socket) {
            m_links.erase(it);
            break;
        }
    }
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
}

// Holds the job by value, so the callback and what it captured live until it returns.
void HttpGetPool::answer(std::unique_ptr<Job> job, HttpAnswer answer)
{
    job->done(answer);
}

} // namespace server
