// Certificates for TLS tests, made with Debian's openssl in a temporary folder: a throwaway authority
// and, signed by it, a certificate for 127.0.0.1 and localhost, one made for another name and one
// that expired; and a self-signed one for 127.0.0.1. Elliptic-curve keys (P-256), quick to make.
#pragma once

#include <QByteArray>
#include <QCryptographicHash>
#include <QFile>
#include <QProcess>
#include <QSslCertificate>
#include <QSslKey>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// Builds all its certificates in the constructor by running the openssl program step by step, and
// afterwards only hands out file paths and loads them on demand. The configuration is written
// first, then the authority is made, then the certificates it signs, then the two self-signed
// ones; the first failure ends the chain. All steps share one temporary folder, which holds the
// keys, the certificates and openssl's own bookkeeping. Check isReady() before using a pair, and
// keep the object alive while any pair's files may still be read.
class TestCertificates
{
public:
    // Holds paths, not contents, so each load reads the disk again. A default Pair has empty
    // paths, which ScriptedHttpServer takes as a wish for plain HTTP.
    struct Pair {
        QString certificate; // PEM file
        QString key;         // PEM file
        [[nodiscard]] QSslCertificate loadCertificate() const
        {
            const QList<QSslCertificate> list = QSslCertificate::fromPath(certificate);
            // value(0) gives a null certificate when nothing could be loaded, where indexing an
            // empty list would be an error.
            return list.value(0);
        }
        [[nodiscard]] QSslKey loadKey() const
        {
            QFile file(key);
            // QSsl::Ec must match the "-newkey ec" used for every key here. The keys are written
            // with -nodes, unencrypted, so no passphrase is needed; an unreadable file gives a
            // null key.
            return file.open(QIODevice::ReadOnly) ? QSslKey(&file, QSsl::Ec) : QSslKey();
        }
        [[nodiscard]] QByteArray fingerprint() const { return loadCertificate().digest(QCryptographicHash::Sha256); }
    };

    TestCertificates()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("openssl")).isEmpty()) {
            m_error = QStringLiteral("openssl is not installed");
            return;
        }
        if (!m_dir.isValid() || !writeConfig())
            return;
        // The order matters: leaf() signs with ca.key and ca.pem, so the authority comes first.
        // Each && skips the remaining steps after a failure, which leaves m_error describing the
        // step that failed. The expired certificate gets explicit dates, a single day from 1 to 2
        // January 2020, because -days counts from now.
        const bool made = run({"req", "-x509", "-config", path("openssl.cnf"), "-extensions", "authority", "-newkey",
                               "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", path("ca.key"),
                               "-out", path("ca.pem"), "-days", "2", "-subj", "/CN=Velmora Test Authority"})
            && leaf("good", "leaf", {"-days", "2"}) && leaf("wrongname", "elsewhere", {"-days", "2"})
            && leaf("expired", "leaf", {"-startdate", "20200101000000Z", "-enddate", "20200102000000Z"})
            && run({"req", "-x509", "-config", path("openssl.cnf"), "-extensions", "leaf", "-newkey", "ec", "-pkeyopt",
                    "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", path("selfsigned.key"), "-out",
                    path("selfsigned.pem"), "-days", "2", "-subj", "/CN=127.0.0.1"})
            && run({"req", "-x509", "-config", path("openssl.cnf"), "-extensions", "leaf", "-newkey", "ec", "-pkeyopt",
                    "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", path("renewed.key"), "-out",
                    path("renewed.pem"), "-days", "2", "-subj", "/CN=127.0.0.1"});
        m_ready = made;
    }

    // False when openssl is missing or failed; error() then says why (a test skips or fails on it).
    [[nodiscard]] bool isReady() const { return m_ready; }
    [[nodiscard]] QString error() const { return m_error; }

    [[nodiscard]] QSslCertificate authority() const { return QSslCertificate::fromPath(path("ca.pem")).value(0); }
    [[nodiscard]] Pair good() const { return pair("good"); }           // by the authority, for 127.0.0.1
    [[nodiscard]] Pair wrongName() const { return pair("wrongname"); } // by the authority, for another name
    [[nodiscard]] Pair expired() const { return pair("expired"); }     // by the authority, expired in 2020
    [[nodiscard]] Pair selfSigned() const { return pair("selfsigned"); }
    [[nodiscard]] Pair renewed() const { return pair("renewed"); } // another self-signed one for 127.0.0.1

private:
    [[nodiscard]] QString path(const QString &name) const { return m_dir.filePath(name); }
    [[nodiscard]] Pair pair(const QString &name) const { return {path(name + ".pem"), path(name + ".key")}; }

    bool writeConfig()
    {
        QFile file(path("openssl.cnf"));
        // Each certificate picks its section by name through -extensions. The file names under
        // [tca] are relative and resolve only because run() starts openssl in the temporary
        // folder. CN = unused gives way to the -subj of each command.
        const QByteArray config = "[req]\ndistinguished_name = dn\nprompt = no\n[dn]\nCN = unused\n"
                                  "[authority]\nbasicConstraints = critical, CA:TRUE\n"
                                  "keyUsage = critical, keyCertSign, cRLSign\nsubjectKeyIdentifier = hash\n"
                                  "[leaf]\nbasicConstraints = CA:FALSE\nkeyUsage = critical, digitalSignature\n"
                                  "extendedKeyUsage = serverAuth\nsubjectAltName = IP:127.0.0.1, DNS:localhost\n"
                                  "[elsewhere]\nbasicConstraints = CA:FALSE\nkeyUsage = critical, digitalSignature\n"
                                  "extendedKeyUsage = serverAuth\nsubjectAltName = DNS:elsewhere.velmora.example\n"
                                  "[ca]\ndefault_ca = tca\n[tca]\ndatabase = index.txt\nnew_certs_dir = .\n"
                                  "serial = serial\ndefault_md = sha256\npolicy = anything\nunique_subject = no\n"
                                  "[anything]\ncommonName = supplied\n";
        QFile index(path("index.txt"));
        QFile serial(path("serial"));
        // "openssl ca" needs its database to exist, so index.txt is opened just to create it
        // empty. The serial starts at 01 and openssl advances it with each signing. The files are
        // flushed when these objects close on return, before openssl reads them.
        const bool ok = file.open(QIODevice::WriteOnly) && file.write(config) == config.size()
            && index.open(QIODevice::WriteOnly) && serial.open(QIODevice::WriteOnly) && serial.write("01\n") == 3;
        if (!ok)
            m_error = QStringLiteral("cannot write the openssl configuration in ") + m_dir.path();
        return ok;
    }

    // A certificate signed by the authority: name.key, name.pem.
    bool leaf(const QString &name, const QString &extensions, const QStringList &validity)
    {
        return run({"req", "-new", "-config", path("openssl.cnf"), "-newkey", "ec", "-pkeyopt",
                    "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", path(name + ".key"), "-out",
                    path(name + ".csr"), "-subj", "/CN=" + name})
            && run(QStringList{"ca", "-batch", "-config", path("openssl.cnf"), "-cert", path("ca.pem"), "-keyfile",
                               path("ca.key"), "-in", path(name + ".csr"), "-out", path(name + ".pem"), "-extfile",
                               path("openssl.cnf"), "-extensions", extensions, "-notext"}
                   + validity);
    }

    // Runs one openssl command to its end, so the next can rely on the files it wrote.
    bool run(const QStringList &arguments)
    {
        QProcess openssl;
        openssl.setWorkingDirectory(m_dir.path());
        openssl.start(QStringLiteral("openssl"), arguments);
        // A failed start, a wait beyond 60 seconds, a crash and a nonzero exit code all count as
        // failure.
        if (openssl.waitForFinished(60000) && openssl.exitStatus() == QProcess::NormalExit && openssl.exitCode() == 0)
            return true;
        // The first argument names the subcommand, as in "openssl ca failed: ...". Passing both
        // texts to one arg() call keeps a percent sign in openssl's output from being taken as a
        // placeholder.
        m_error = QStringLiteral("openssl %1 failed: %2")
                      .arg(arguments.value(0), QString::fromLocal8Bit(openssl.readAllStandardError()));
        return false;
    }

    // Removes the folder with everything in it on destruction, after which the paths in any Pair
    // lead nowhere.
    QTemporaryDir m_dir;
    bool m_ready = false;
    QString m_error;
};
