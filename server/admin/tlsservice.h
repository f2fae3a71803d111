// A TLS port of the gateway as the service runs it (the client port's, or the delivery-report
// port's): the certificate and key read at start, and again on SIGHUP for the connections that
// follow; a pair that cannot be used then leaves the old one.
#pragma once

#include "config.h"

#include "wire/tlsidentity.h"
#include "wire/tlsport.h"

#include <QString>

#include <memory>

namespace server {

class TlsService
{
public:
    // Reads the pair and binds the port; nothing, with why, when either fails. The client port:
    [[nodiscard]] static std::unique_ptr<TlsService> start(const GatewayConfig &config, QString *why);
    // The delivery-report port, [dlr] listen with [dlr] certificate and private-key:
    [[nodiscard]] static std::unique_ptr<TlsService> startReportPort(const GatewayConfig &config, QString *why);

    TlsPort &port() { return m_port; }
    // The lines that name the certificate, for the log.
    [[nodiscard]] QString describe() const;
    // Reads both files again; the line to log, saying what changed or why nothing did.
    [[nodiscard]] QString reload();

private:
    struct Files {
        QString certificate;
        QString key;
    };
    TlsService(const Files &files, const TlsIdentity &identity, int idleTimeoutMs, const QString &port);
    [[nodiscard]] static std::unique_ptr<TlsService> start(const Files &files, const QHostAddress &host, quint16 port,
                                                           int idleTimeoutMs, const QString &name, QString *why);

    QString m_name; // empty for the client port, else which port, for the log
    QString m_certificateFile;
    QString m_keyFile;
    TlsIdentity m_identity;
    TlsPort m_port;
};

} // namespace server
