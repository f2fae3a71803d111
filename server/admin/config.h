// The gateway's configuration file (INI): where it listens, its store, where messages go.
#pragma once

#include "inbound/rules.h"
#include "kannel/httpclient.h"
#include "ledger/storesettings.h"
#include "wire/screening.h"

#include <QHostAddress>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

namespace server {

struct KannelSettings {
    QUrl sendsmsUrl = QUrl(QStringLiteral("http://127.0.0.1:13013/cgi-bin/sendsms"));
    QString username;
    QString password;
    int maxInFlight = 10;
    HttpTls tls;    // for an https:// sendsms URL: [kannel] ca-file or fingerprint
    QString caFile; // [kannel] ca-file, absolute
};

struct GatewayConfig {
    enum class Backend { Outbox, Kannel };

    QString file; // absolute path of the configuration file
    QHostAddress listenHost = QHostAddress(QHostAddress::LocalHost);
    quint16 listenPort = 7430;
    bool listenGiven = false; // the file names listen
    bool plainListen = true;  // false with tls-listen and no listen: TLS only
    QHostAddress tlsHost;
    quint16 tlsPort = 0;
    bool tlsListen = false;
    QString certificateFile; // absolute paths
    QString privateKeyFile;
    int idleTimeoutMs = 30000;
    int maxConnectionsPerAddress = 100;

    StoreSettings store;

    Backend backend = Backend::Outbox;
    QString outboxPath;
    qint64 retryFirstMs = 1000;
    qint64 retryCapMs = 300000;
    qint64 expiryMs = 24 * 3600 * 1000LL;
    bool refundFailed = false;

    KannelSettings kannel;

    QHostAddress dlrHost = QHostAddress(QHostAddress::LocalHost);
    quint16 dlrPort = 0;
    // [dlr] certificate and private-key, absolute paths: the delivery-report port serves TLS (https://),
    // so that Kannel may run on another machine.
    QString dlrCertificateFile;
    QString dlrPrivateKeyFile;
    [[nodiscard]] bool dlrTls() const { return !dlrCertificateFile.isEmpty(); }
    qint64 reportWaitMs = 48 * 3600 * 1000LL; // [dlr] wait: submitted rows then become unknown

    // Said on standard error by whoever reads the file (password files that others may read or write).
    QStringList warnings;

    InboundSettings inbound; // incoming messages come through Kannel's sms-service to the [dlr] listener

    NumberSettings numbers; // [numbers]: without it, numbers stay as received
};

// "HOST:PORT" with an IP address or "localhost" ("[::1]:PORT" for IPv6) and a port of 0 to 65535.
[[nodiscard]] bool parseListen(QStringView text, QHostAddress &host, quint16 &port);

// Every key with its section, meaning and default, for --help and the README.
[[nodiscard]] QString configKeysHelp();

// A whole number with an optional unit: ms, s (the default), m, h or d. Nothing when it is not one.
[[nodiscard]] std::optional<qint64> parseDuration(QStringView text);

// Reads the file. Relative paths in it are taken relative to the file's folder; password files are
// read at once. Unknown sections and keys are refused, so a misspelt key is never silently ignored.
[[nodiscard]] std::optional<GatewayConfig> readConfig(const QString &path, QString *why);

} // namespace server
