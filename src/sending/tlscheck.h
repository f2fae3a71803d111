// The rules of an encrypted connection to the gateway, without a socket: what the send does about a
// certificate (its faults, and which of them a fingerprint the user trusts may forgive, are in
// common/certificates.h), and the TLS version as the user reads it.
#pragma once

#include "common/certificates.h"

#include <QByteArray>
#include <QList>
#include <QSslError>
#include <QString>

namespace sending {

// What the user asked for: a plain or an encrypted connection, and the certificate trusted by its
// SHA-256 fingerprint (32 bytes, or empty).
struct TlsChoice {
    bool enabled = false;
    QByteArray trusted;

    friend bool operator==(const TlsChoice &a, const TlsChoice &b)
    {
        return a.enabled == b.enabled && a.trusted == b.trusted;
    }
};

using common::CertificateFault;

struct CertificateDecision {
    enum class Action {
        Accept,  // go on: the fingerprint the user trusts forgives the missing authority
        Ask,     // no authority vouches for it and no fingerprint is trusted yet: ask the user
        Changed, // no authority vouches for it, and it is not the certificate the user trusted
        Refuse,  // a fault nothing forgives
    };
    Action action = Action::Refuse;
    CertificateFault fault = CertificateFault::Other; // for Refuse: the one the user is told of
    qsizetype faultIndex = -1;                        // for Refuse: its place in the errors given

    friend bool operator==(const CertificateDecision &a, const CertificateDecision &b)
    {
        return a.action == b.action && a.fault == b.fault && a.faultIndex == b.faultIndex;
    }
};

// What to do about a certificate that the system's checks found these errors in. seen is the
// certificate's fingerprint, trusted the one the user trusts (empty: none). A fingerprint forgives
// only a missing authority; an expired, not yet valid or wrong-name certificate, or any other fault,
// is refused whatever is trusted (told in that order of importance). A certificate without errors
// never comes here: the system's authorities vouch for it, and it is used.
[[nodiscard]] CertificateDecision decideCertificate(const QList<QSslError::SslError> &errors, const QByteArray &seen,
                                                    const QByteArray &trusted);

// "TLS 1.2", "TLS 1.3"; "TLS" for a version this program does not name.
[[nodiscard]] QString tlsVersionName(int sessionProtocol);

} // namespace sending
