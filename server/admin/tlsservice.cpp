/*
 * Keeps the gateway's TLS identity, its certificate chain and key, together with the port that
 * presents it. start() reads the files and binds the port, and yields a service only when both
 * succeed. reload() reads the same files again and swaps the identity while the gateway runs, so a
 * renewed certificate needs no restart.
 */
#include "tlsservice.h"

#include "service.h"

#include <QDateTime>

namespace server {

std::unique_ptr<TlsService> TlsService::start(const GatewayConfig &config, QString *why)
{
    const std::optional<TlsIdentity> identity = readTlsIdentity(config.certificateFile, config.privateKeyFile, why);
    if (!identity)
        return nullptr;
    std::unique_ptr<TlsService> service(new TlsService(config, *identity));
    if (!service->m_port.listen(config.tlsHost, config.tlsPort, why)) {
        *why
            = QStringLiteral("cannot listen with TLS on %1: %2").arg(hostAndPort(config.tlsHost, config.tlsPort), *why);
        return nullptr;
    }
    return service;
}

TlsService::TlsService(const GatewayConfig &config, const TlsIdentity &identity)
    : m_certificateFile(config.certificateFile)
    , m_keyFile(config.privateKeyFile)
    , m_identity(identity)
    , m_port(identity, config.idleTimeoutMs)
{
}

QString TlsService::describe() const
{
    // The chain must not be empty; its first certificate is the gateway's own, from which the
    // names and the expiry date come.
    const QSslCertificate &own = m_identity.chain.constFirst();
    const QStringList names = own.subjectInfo(QSslCertificate::CommonName);
    return QStringLiteral("TLS certificate %1 (%2 in the chain), SHA-256 fingerprint %3, valid until %4")
        .arg(names.isEmpty() ? QStringLiteral("without a common name") : QStringLiteral("for ") + names.join(u','))
        .arg(m_identity.chain.size())
        .arg(identityFingerprint(m_identity), own.expiryDate().toUTC().toString(Qt::ISODate));
}

QString TlsService::reload()
{
    QString why;
    const std::optional<TlsIdentity> read = readTlsIdentity(m_certificateFile, m_keyFile, &why);
    // Nothing has been changed yet, so files that cannot be read leave the old identity in use.
    if (!read)
        return QStringLiteral("SIGHUP: keeping the TLS certificate in use (SHA-256 fingerprint %1): %2")
            .arg(identityFingerprint(m_identity), why);
    // Taken before m_identity is replaced, or the comparison below would find the two equal
    // whatever was read.
    const QString before = identityFingerprint(m_identity);
    m_identity = *read;
    m_port.setIdentity(m_identity);
    if (identityFingerprint(m_identity) == before)
        return QStringLiteral("SIGHUP: read the TLS certificate and key again; the certificate is the same (%1)")
            .arg(before);
    return QStringLiteral("SIGHUP: new connections get the %1").arg(describe());
}

} // namespace server
