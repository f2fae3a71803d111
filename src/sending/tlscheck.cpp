#include "sending/tlscheck.h"

#include <QSsl>

namespace sending {

CertificateDecision decideCertificate(const QList<QSslError::SslError> &errors, const QByteArray &seen,
                                      const QByteArray &trusted)
{
    using Action = CertificateDecision::Action;
    // The fault the user hears of: the one that says most about what is wrong.
    const qsizetype worst = common::mostTellingFault(errors);
    if (worst >= 0)
        return {Action::Refuse, common::faultOf(errors[worst]), worst};
    if (errors.isEmpty())
        return {Action::Accept, CertificateFault::Other, -1};
    if (trusted.isEmpty())
        return {Action::Ask, CertificateFault::Untrusted, -1};
    if (seen.isEmpty() || seen != trusted)
        return {Action::Changed, CertificateFault::Untrusted, -1};
    return {Action::Accept, CertificateFault::Untrusted, -1};
}

QString tlsVersionName(int sessionProtocol)
{
    switch (QSsl::SslProtocol(sessionProtocol)) {
    case QSsl::TlsV1_2:
        return QStringLiteral("TLS 1.2");
    case QSsl::TlsV1_3:
        return QStringLiteral("TLS 1.3");
    default:
        return QStringLiteral("TLS");
    }
}

} // namespace sending
