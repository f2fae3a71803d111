/*
 * Loads a certificate and key, binds a TLS port with them and can swap them while the port stays
 * open. Both public factories feed the private start(), which returns a complete service or null.
 * The service keeps its own copy of the identity beside the port's, and reload() replaces both
 * together so that the log describes what is served.
 */
#include "tlsservice.h"

#include "service.h"

#include <QDateTime>

namespace server {

std::unique_ptr<TlsService> TlsService::start(const GatewayConfig &config, QString *why)
{
    return start({config.certificateFile, config.privateKeyFile}, config.tlsHost, config.tlsPort, config.idleTimeoutMs,
                 {}, why);
}

std::unique_ptr<TlsService> TlsService::startReportPort(const GatewayConfig &config, QString *why)
{
    return start({config.dlrCertificateFile, config.dlrPrivateKeyFile}, config.dlrHost, config.dlrPort,
                 config.idleTimeoutMs, QStringLiteral("delivery-report port"), why);
}

// The pair is read before the port is bound, so unusable files never occupy it.
std::unique_ptr<TlsService> TlsService::start(const Files &files, const QHostAddress &host, quint16 port,
                                              int idleTimeoutMs, const QString &name, QString *why)
{
    const std::optional<TlsIdentity> identity = readTlsIdentity(files.certificate, files.key, why);
    if (!identity)
        return nullptr;
    // The constructor is private, which rules out std::make_unique.
    std::unique_ptr<TlsService> service(new TlsService(files, *identity, idleTimeoutMs, name));
    if (!service->m_port.listen(host, port, why)) {
        *why = QStringLiteral("cannot listen with TLS on %1: %2").arg(hostAndPort(host, port), *why);
        return nullptr;
    }
    return service;
}

TlsService::TlsService(const Files &files, const TlsIdentity &identity, int idleTimeoutMs, const QString &name)
    : m_name(name)
    , m_certificateFile(files.certificate)
    , m_keyFile(files.key)
    , m_identity(identity)
    , m_port(identity, idleTimeoutMs)
{
}

// Expects a chain of at least one certificate, the port's own first.
QString TlsService::describe() const
{
    const QSslCertificate &own = m_identity.chain.constFirst();
    const QStringList names = own.subjectInfo(QSslCertificate::CommonName);
    return QStringLiteral("TLS certificate %1 (%2 in the chain), SHA-256 fingerprint %3, valid until %4")
        .arg(names.isEmpty() ? QStringLiteral("without a common name") : QStringLiteral("for ") + names.join(u','))
        .arg(m_identity.chain.size())
        .arg(identityFingerprint(m_identity), own.expiryDate().toUTC().toString(Qt::ISODate));
}

QString TlsService::reload()
{
    const QString head = m_name.isEmpty() ? QStringLiteral("SIGHUP: ") : QStringLiteral("SIGHUP: %1: ").arg(m_name);
    QString why;
    // Read into a separate value, so a failure leaves m_identity and the port as they were.
    const std::optional<TlsIdentity> read = readTlsIdentity(m_certificateFile, m_keyFile, &why);
    if (!read)
        return head
            + QStringLiteral("keeping the TLS certificate in use (SHA-256 fingerprint %1): %2")
                  .arg(identityFingerprint(m_identity), why);
    // Taken before m_identity is overwritten, or the comparison below would always find them
    // equal.
    const QString before = identityFingerprint(m_identity);
    m_identity = *read;
    // Set even when the fingerprint turns out the same; the comparison only chooses the wording of
    // the log line.
    m_port.setIdentity(m_identity);
    if (identityFingerprint(m_identity) == before)
        return head
            + QStringLiteral("read the TLS certificate and key again; the certificate is the same (%1)").arg(before);
    return head + QStringLiteral("new connections get the %1").arg(describe());
}

} // namespace server
