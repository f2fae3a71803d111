// What this program reads from the certificate a server shows, on either end of a connection: which
// of the system's certificate errors a trusted fingerprint may forgive, the fault that says most about
// what is wrong, the certificate's fingerprint, and the names it was made for as people read them.
#pragma once

#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QSslError>
#include <QString>
#include <QStringList>

namespace common {

enum class CertificateFault {
    Untrusted,   // no authority trusted here vouches for it (self-signed, unknown issuer)
    Expired,     // past its last day
    NotYetValid, // before its first day
    WrongName,   // made for other names than the one asked for
    Other,       // revoked, damaged, wrong purpose, a bad signature: never forgiven
};

[[nodiscard]] CertificateFault faultOf(QSslError::SslError error);

// The place in errors of the fault that says most about what is wrong: the first expired, else the
// first not yet valid, else the first wrong name, else the first other fault. -1 when every error is
// a missing authority (the only fault a trusted fingerprint forgives), or there are none.
[[nodiscard]] qsizetype mostTellingFault(const QList<QSslError::SslError> &errors);

// The certificate's SHA-256 fingerprint (32 bytes); empty for no certificate.
[[nodiscard]] QByteArray fingerprintOf(const QSslCertificate &certificate);

// Which of the alternative names a certificate lists are read as the names it is made for.
enum class AlternativeNames {
    Hosts, // host names and IP addresses
    All,   // those and e-mail addresses
};

// The names a certificate is made for: its alternative names of those kinds, or its common names when
// it lists none of them.
[[nodiscard]] QStringList certificateNames(const QSslCertificate &certificate, AlternativeNames kinds);

// Names as people read them: "a.example, 192.0.2.1", or "no name" for none.
[[nodiscard]] QString readableNames(const QStringList &names);

} // namespace common
