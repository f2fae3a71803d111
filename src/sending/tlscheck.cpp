/*
 * Sorts certificate errors into a few kinds and turns them, with two fingerprints, into one
 * decision. decideCertificate puts the errors through faultOf and compares fingerprints only once
 * no fault but Untrusted is left. The functions keep no state, so a result depends on the
 * arguments alone.
 */
#include "sending/tlscheck.h"

#include <QSsl>

namespace sending {

CertificateFault faultOf(QSslError::SslError error)
{
    switch (error) {
    case QSslError::SelfSignedCertificate:
    case QSslError::SelfSignedCertificateInChain:
    case QSslError::UnableToGetLocalIssuerCertificate:
    case QSslError::UnableToGetIssuerCertificate:
    case QSslError::UnableToVerifyFirstCertificate:
    case QSslError::CertificateUntrusted:
        return CertificateFault::Untrusted;
    case QSslError::CertificateExpired:
        return CertificateFault::Expired;
    case QSslError::CertificateNotYetValid:
        return CertificateFault::NotYetValid;
    case QSslError::HostNameMismatch:
        return CertificateFault::WrongName;
    // An error not listed above, even one that a later Qt adds, lands here and so is refused.
    default:
        return CertificateFault::Other;
    }
}

CertificateDecision decideCertificate(const QList<QSslError::SslError> &errors, const QByteArray &seen,
                                      const QByteArray &trusted)
{
    using Action = CertificateDecision::Action;
    // The fault the user hears of: the one that says most about what is wrong.
    static constexpr CertificateFault importance[] = {CertificateFault::Expired, CertificateFault::NotYetValid,
                                                      CertificateFault::WrongName, CertificateFault::Other};
    // Untrusted is absent from the list, so it falls through to the fingerprint checks below. The
    // outer loop goes by rank, not by place: errors of self-signed, wrong name and expired, in
    // that order, give Refuse with Expired and index 2.
    for (const CertificateFault fault : importance) {
        for (qsizetype i = 0; i < errors.size(); ++i) {
            if (faultOf(errors[i]) == fault)
                return {Action::Refuse, fault, i};
        }
    }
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
