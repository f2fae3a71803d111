// Which certificate faults a trusted fingerprint forgives, and what the send does about the rest:
// the rules alone, without a socket.
#include "sending/tlscheck.h"

#include <QSsl>
#include <QTest>

using sending::CertificateDecision;
using sending::CertificateFault;
using Action = CertificateDecision::Action;
using Errors = QList<QSslError::SslError>;

// Column values of the data table travel as QVariant, so both column types have to be known to the
// meta-type system before addColumn and QFETCH can name them.
Q_DECLARE_METATYPE(Errors)
Q_DECLARE_METATYPE(CertificateDecision)

class TestTlsCheck : public QObject
{
    Q_OBJECT

private slots:
    void decides_data();
    void decides();
    void namesVersions();
};

void TestTlsCheck::decides_data()
{
    QTest::addColumn<Errors>("errors");
    QTest::addColumn<QByteArray>("trusted");
    QTest::addColumn<CertificateDecision>("decision");

    // Both are 32 bytes long, the length of a SHA-256 digest. decides() presents 32 times 'a' as
    // the certificate's fingerprint in each row, so a row that trusts `seen` is a match and one
    // that trusts `other` is a mismatch.
    const QByteArray seen(32, 'a');
    const QByteArray other(32, 'b');
    const Errors selfSigned{QSslError::SelfSignedCertificate};
    const Errors unknownIssuer{QSslError::UnableToGetLocalIssuerCertificate, QSslError::UnableToVerifyFirstCertificate};

    // The last member of a decision is the place in the error list of the fault that led to a
    // refusal, counted from 0. It is -1 where the send is not refused outright, as here.
    QTest::newRow("self-signed, nothing trusted: ask")
        << selfSigned << QByteArray() << CertificateDecision{Action::Ask, CertificateFault::Untrusted, -1};
    QTest::newRow("self-signed, its fingerprint trusted")
        << selfSigned << seen << CertificateDecision{Action::Accept, CertificateFault::Untrusted, -1};
    QTest::newRow("unknown authority, its fingerprint trusted")
        << unknownIssuer << seen << CertificateDecision{Action::Accept, CertificateFault::Untrusted, -1};
    // The error is the same as in the first row. Only the stored fingerprint differs: none stored
    // means asking, a different one means the certificate changed.
    QTest::newRow("self-signed, another trusted: changed")
        << selfSigned << other << CertificateDecision{Action::Changed, CertificateFault::Untrusted, -1};
    QTest::newRow("untrusted authority") << Errors{QSslError::CertificateUntrusted} << other
                                         << CertificateDecision{Action::Changed, CertificateFault::Untrusted, -1};

    // What a fingerprint never forgives, the most telling fault named.
    QTest::newRow("expired, fingerprint trusted")
        << Errors{QSslError::SelfSignedCertificate, QSslError::CertificateExpired} << seen
        << CertificateDecision{Action::Refuse, CertificateFault::Expired, 1};
    // The index follows the named fault, not the end of the list: the wrong name stands first, so
    // it is 0, although the self-signed error comes after it.
    QTest::newRow("wrong name, fingerprint trusted")
        << Errors{QSslError::HostNameMismatch, QSslError::SelfSignedCertificate} << seen
        << CertificateDecision{Action::Refuse, CertificateFault::WrongName, 0};
    // The order of the errors does not decide which fault is named. The wrong name is at 0 and the
    // expiry at 1, yet the result is Expired with index 1.
    QTest::newRow("expired before wrong name")
        << Errors{QSslError::HostNameMismatch, QSslError::CertificateExpired} << QByteArray()
        << CertificateDecision{Action::Refuse, CertificateFault::Expired, 1};
    QTest::newRow("not yet valid") << Errors{QSslError::CertificateNotYetValid} << QByteArray()
                                   << CertificateDecision{Action::Refuse, CertificateFault::NotYetValid, 0};
    // A revocation has no fault value of its own and comes out as Other. It still outweighs the
    // self-signed error at 0, which the matching fingerprint would have forgiven.
    QTest::newRow("revoked, fingerprint trusted")
        << Errors{QSslError::SelfSignedCertificate, QSslError::CertificateRevoked} << seen
        << CertificateDecision{Action::Refuse, CertificateFault::Other, 1};
    QTest::newRow("bad signature") << Errors{QSslError::CertificateSignatureFailed} << seen
                                   << CertificateDecision{Action::Refuse, CertificateFault::Other, 0};
    QTest::newRow("wrong purpose") << Errors{QSslError::InvalidPurpose} << seen
                                   << CertificateDecision{Action::Refuse, CertificateFault::Other, 0};
}

void TestTlsCheck::decides()
{
    QFETCH(Errors, errors);
    QFETCH(QByteArray, trusted);
    QFETCH(CertificateDecision, decision);
    QCOMPARE(sending::decideCertificate(errors, QByteArray(32, 'a'), trusted), decision);
}

void TestTlsCheck::namesVersions()
{
    QCOMPARE(sending::tlsVersionName(int(QSsl::TlsV1_2)), QString("TLS 1.2"));
    QCOMPARE(sending::tlsVersionName(int(QSsl::TlsV1_3)), QString("TLS 1.3"));
    // A protocol without a known version still gets a name that can be shown, the bare "TLS", not
    // an empty string.
    QCOMPARE(sending::tlsVersionName(int(QSsl::UnknownProtocol)), QString("TLS"));
}

QTEST_GUILESS_MAIN(TestTlsCheck)
#include "tst_tlscheck.moc"
