/*
 * Sorts Qt's certificate errors into a few faults and reads a certificate's digest and names.
 * mostTellingFault puts the errors through faultOf, so moving a code to another case there also
 * changes which errors count as forgivable. The functions share no state.
 */
#include "certificates.h"

#include <QCryptographicHash>
#include <QSsl>

namespace common {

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
    // A code not listed above lands here, so mostTellingFault reports it instead of passing it
    // over as a missing authority.
    default:
        return CertificateFault::Other;
    }
}

qsizetype mostTellingFault(const QList<QSslError::SslError> &errors)
{
    // Untrusted is absent, so a list of nothing else ends at -1. Each fault searches the whole
    // list before the next is tried: wrong name, self-signed, expired gives 2, not 0.
    static constexpr CertificateFault importance[] = {CertificateFault::Expired, CertificateFault::NotYetValid,
                                                      CertificateFault::WrongName, CertificateFault::Other};
    for (const CertificateFault fault : importance) {
        for (qsizetype i = 0; i < errors.size(); ++i) {
            if (faultOf(errors[i]) == fault)
                return i;
        }
    }
    return -1;
}

QByteArray fingerprintOf(const QSslCertificate &certificate)
{
    return certificate.isNull() ? QByteArray() : certificate.digest(QCryptographicHash::Sha256);
}

QStringList certificateNames(const QSslCertificate &certificate, AlternativeNames kinds)
{
    QStringList names;
    const auto alternatives = certificate.subjectAlternativeNames();
    for (auto it = alternatives.cbegin(); it != alternatives.cend(); ++it) {
        if (kinds == AlternativeNames::All || it.key() == QSsl::DnsEntry || it.key() == QSsl::IpAddressEntry)
            names.append(it.value());
    }
    // With Hosts, a certificate listing only e-mail addresses also gets here; the result can still
    // be empty.
    if (names.isEmpty())
        names = certificate.subjectInfo(QSslCertificate::CommonName);
    return names;
}

QString readableNames(const QStringList &names)
{
    return names.isEmpty() ? QStringLiteral("no name") : names.join(QStringLiteral(", "));
}

} // namespace common
