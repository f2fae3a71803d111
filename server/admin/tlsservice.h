// The gateway's TLS port as the service runs it: the certificate and key read at start, and again
// on SIGHUP for the connections that follow; a pair that cannot be used then leaves the old one.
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
    // Reads the pair and binds the port; nothing, with why, when either fails.
    [[nodiscard]] static std::unique_ptr<TlsService> start(const GatewayConfig &config, QString *why);

    TlsPort &port() { return m_port; }
    // The lines that name the certificate, for the log.
    [[nodiscard]] QString describe() const;
    // Reads both files again; the line to log, saying what changed or why nothing did.
    [[nodiscard]] QString reload();

private:
    TlsService(const GatewayConfig &config, const TlsIdentity &identity);

    QString m_certificateFile;
    QString m_keyFile;
    TlsIdentity m_identity;
    TlsPort m_port;
};

} // namespace server
