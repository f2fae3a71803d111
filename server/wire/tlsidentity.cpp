/*
 * Loads a certificate chain and its private key from two PEM files and turns them into TLS
 * settings and a fingerprint. readTlsIdentity works in steps, each with its own text on failure:
 * certificate file, permissions of the key file, key file, parsing, and last whether the two
 * belong together. The other two functions take the identity as given and check nothing further.
 */
#include "tlsidentity.h"

#include "common/fingerprint.h"

#include <QFile>
#include <QFileInfo>
#include <QSslSocket>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>

namespace server {
namespace {

// A certificate or key file is a few kilobytes; a bigger one is not what the key names.
constexpr qint64 maxPemBytes = 1024 * 1024;

// what is the word for the file in the messages, such as "certificate". On failure the reason is
// in why and nothing is returned.
std::optional<QByteArray> readPem(const QString &path, const QString &what, QString *why)
{
    QFile file(path);
    // A directory is turned away here too, before open() is tried.
    if (!QFileInfo(path).isFile()) {
        *why = QStringLiteral("cannot read the TLS %1 \"%2\": no such file").arg(what, path);
        return std::nullopt;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        *why = QStringLiteral("cannot read the TLS %1 \"%2\": %3").arg(what, path, file.errorString());
        return std::nullopt;
    }
    // Asks for one byte over the limit: a file of exactly 1 MiB passes, a larger one shows itself
    // by the extra byte and is never read whole.
    const QByteArray bytes = file.read(maxPemBytes + 1);
    if (bytes.size() > maxPemBytes) {
        *why = QStringLiteral("the TLS %1 \"%2\" is larger than 1 MiB").arg(what, path);
        return std::nullopt;
    }
    return bytes;
}

// Owner-only, as the password files are: a key others can read is no longer secret.
bool keyIsPrivate(const QString &path, QString *why)
{
    const QFileDevice::Permissions mode = QFileInfo(path).permissions();
    // Execute bits are not in the mask. Mode 0640 is refused for ReadGroup, 0600 passes.
    const QFileDevice::Permissions others
        = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther | QFileDevice::WriteOther;
    if (!(mode & others))
        return true;
    *why = QStringLiteral("the TLS private key \"%1\" can be read or written by other users than its owner; "
                          "make it its owner's alone (chmod 600 \"%1\")")
               .arg(path);
    return false;
}

// QSslKey has to be told the algorithm, so each is tried until one parses. No pass phrase is
// given, so an encrypted key fits none of them and the result is a null key.
QSslKey privateKeyOf(const QByteArray &pem)
{
    for (const QSsl::KeyAlgorithm algorithm : {QSsl::Ec, QSsl::Rsa, QSsl::Dsa}) {
        const QSslKey key(pem, algorithm, QSsl::Pem, QSsl::PrivateKey);
        if (!key.isNull())
            return key;
    }
    return {};
}

// Qt reads the two files but cannot tell whether they belong together; OpenSSL can.
bool keyMatches(const QByteArray &certificatePem, const QByteArray &keyPem)
{
    // The BIO reads the byte array in place without copying, so both arrays must outlive these
    // objects. The casts to int hold because readPem caps the size at 1 MiB.
    const std::unique_ptr<BIO, decltype(&BIO_free)> certificateBio(
        BIO_new_mem_buf(certificatePem.constData(), int(certificatePem.size())), &BIO_free);
    const std::unique_ptr<BIO, decltype(&BIO_free)> keyBio(BIO_new_mem_buf(keyPem.constData(), int(keyPem.size())),
                                                           &BIO_free);
    if (!certificateBio || !keyBio)
        return false;
    // Reads just the first certificate in the file, so the gateway's own must stand before the
    // rest of its chain.
    const std::unique_ptr<X509, decltype(&X509_free)> certificate(
        PEM_read_bio_X509(certificateBio.get(), nullptr, nullptr, nullptr), &X509_free);
    // An empty pass phrase: an encrypted key is refused rather than asked for.
    char empty[] = "";
    const std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, empty), &EVP_PKEY_free);
    // The null tests come first, so text that OpenSSL cannot parse counts as no match and is not
    // passed on to the check.
    return certificate && key && X509_check_private_key(certificate.get(), key.get()) == 1;
}

} // namespace

// why must point to a string; it is written only when the identity is refused.
std::optional<TlsIdentity> readTlsIdentity(const QString &certificateFile, const QString &keyFile, QString *why)
{
    const std::optional<QByteArray> certificatePem = readPem(certificateFile, QStringLiteral("certificate"), why);
    if (!certificatePem)
        return std::nullopt;
    if (!keyIsPrivate(keyFile, why))
        return std::nullopt;
    const std::optional<QByteArray> keyPem = readPem(keyFile, QStringLiteral("private key"), why);
    if (!keyPem)
        return std::nullopt;
    // fromData keeps the certificates in file order, which is what puts the gateway's own first in
    // chain.
    TlsIdentity identity{QSslCertificate::fromData(*certificatePem, QSsl::Pem), privateKeyOf(*keyPem)};
    if (identity.chain.isEmpty() || identity.chain.constFirst().isNull()) {
        *why = QStringLiteral("the TLS certificate \"%1\" holds no PEM certificate").arg(certificateFile);
        return std::nullopt;
    }
    if (identity.key.isNull()) {
        *why = QStringLiteral("the TLS private key \"%1\" is not a PEM private key without a pass phrase").arg(keyFile);
        return std::nullopt;
    }
    // Both halves have parsed by now, but a key from another certificate would have got this far
    // as well.
    if (!keyMatches(*certificatePem, *keyPem)) {
        *why = QStringLiteral("the TLS private key \"%1\" does not belong to the certificate \"%2\"")
                   .arg(keyFile, certificateFile);
        return std::nullopt;
    }
    return identity;
}

QSslConfiguration serverTlsConfiguration(const TlsIdentity &identity)
{
    // Whatever is not set below, the ciphers among it, stays at Qt's default.
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificateChain(identity.chain);
    configuration.setPrivateKey(identity.key);
    configuration.setProtocol(QSsl::TlsV1_2OrLater);
    // On a server socket this means the client is not asked for a certificate at all.
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    // Clients show no certificate, so no authority is needed; without this each handshake's context
    // would load the system's whole list of authorities again.
    configuration.setCaCertificates({});
    return configuration;
}

QString identityFingerprint(const TlsIdentity &identity)
{
    // value(0) gives a null certificate for an empty chain, where at(0) would read out of range.
    return common::formatFingerprint(identity.chain.value(0).digest(QCryptographicHash::Sha256));
}

} // namespace server
