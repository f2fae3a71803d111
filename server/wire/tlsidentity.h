// The gateway's TLS identity: its certificate chain and private key, read from PEM files, checked
// as a pair, and the server side's TLS settings made from them.
#pragma once

#include <QList>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QString>

#include <optional>

namespace server {

struct TlsIdentity {
    QList<QSslCertificate> chain; // the gateway's own certificate first
    QSslKey key;
};

// Reads both files. Refused, with why: a file that cannot be read, a certificate file without a
// PEM certificate, a key that is not an unencrypted PEM private key, a key file that its group or
// other users may read, and a key that does not belong to the first certificate.
[[nodiscard]] std::optional<TlsIdentity> readTlsIdentity(const QString &certificateFile, const QString &keyFile,
                                                         QString *why);

// TLS 1.2 or later with the system's default ciphers; the client shows no certificate.
[[nodiscard]] QSslConfiguration serverTlsConfiguration(const TlsIdentity &identity);

// "SHA256:AB:CD:…" of the first certificate, as clients trust it.
[[nodiscard]] QString identityFingerprint(const TlsIdentity &identity);

} // namespace server
