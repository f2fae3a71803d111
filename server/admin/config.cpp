/*
 * Turns the gateway's INI file into a GatewayConfig, or into one message saying why it cannot.
 * readConfig checks that the file opens and that its keys appear in the table below, then passes a
 * Reader over the settings to one function per group of sections. Each of these fills its part of
 * the config and returns an empty string for success or the error text, which readConfig prefixes
 * with the file's path; the first error ends the reading. The order matters in one place:
 * readDelivery chooses the backend that readKannel then looks at. Problems that need not stop the
 * gateway are collected in the config's warnings instead.
 */
#include "config.h"

#include "helptext.h"

#include "coding/phonenumbers.h"
#include "common/fingerprint.h"
#include "common/terminal.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QSslSocket>

#include <array>

namespace server {
namespace {

// An entry with an empty help text counts as no key at all: isKnownKey does not find it and
// configKeysHelp does not print it. Both pointers are dereferenced unchecked, so neither may be
// null.
struct Key {
    const char *name; // "section/key"
    const char *help;
};

// A key that a reader below asks for must also stand here, or readConfig refuses the file that
// sets it. The help prints the entries in this order. The size has to equal the number of entries:
// a larger one would leave null pointers at the end, which the loops over the table dereference.
constexpr std::array<Key, 39> keys{{
    {"gateway/listen",
     "HOST:PORT the Velmora protocol listens on (default 127.0.0.1:7430). The protocol carries "
     "passwords in clear text: listen only on a trusted network. With tls-listen and without this key, only TLS "
     "is served."},
    {"gateway/tls-listen",
     "HOST:PORT where the same protocol is served inside TLS (1.2 or later), with certificate and private-key "
     "(no default: no TLS port)"},
    {"gateway/certificate",
     "the TLS certificate file (PEM), the gateway's own certificate first, then the authority's intermediate ones "
     "(a fullchain file); read again on SIGHUP"},
    {"gateway/private-key",
     "the TLS private key file (PEM, without a pass phrase), readable by its owner only; read again on SIGHUP"},
    {"gateway/idle-timeout", "close a connection that has not sent a whole request within this time (default 30s)"},
    {"gateway/max-connections-per-address",
     "connections one client address may hold on each port before sending a whole request (default 100)"},
    {"store/driver", "sqlite (default) or postgresql"},
    {"store/path", "sqlite: the database file (default velmora-gateway.db beside this file)"},
    {"store/host", "postgresql: server address (default 127.0.0.1)"},
    {"store/port", "postgresql: server port (default 5432)"},
    {"store/database", "postgresql: database name (default velmora)"},
    {"store/user", "postgresql: user name (default velmora)"},
    {"store/password-file", "postgresql: file whose first line is the user's password"},
    {"store/busy-timeout",
     "sqlite: how long a statement waits for another program's lock on the file; past it the request is "
     "answered 05, nothing charged, and the next one tries again (default 10s)"},
    {"delivery/backend", "outbox (default): one JSON line per message in a file; kannel: Kannel's sendsms"},
    {"delivery/outbox", "the outbox file (default velmora-outbox.jsonl beside this file)"},
    {"delivery/retry-first", "wait before the first retry of a message the backend could not take (default 1s)"},
    {"delivery/retry-cap", "longest wait between retries; each wait doubles up to it (default 5m)"},
    {"delivery/expiry", "a message not handed on within this time expires, its credits go back (default 24h)"},
    {"delivery/refund-failed",
     "yes: a message the SMSC reports failed gives its credits back too; no (default): only one that Kannel "
     "refused or that expired does, as the SMSC took the others and the operator may charge for them"},
    {"kannel/sendsms-url",
     "Kannel smsbox's sendsms URL, http:// or https:// (default http://127.0.0.1:13013/cgi-bin/sendsms). With "
     "https:// smsbox's certificate must be valid for the URL's host and signed by an authority the system "
     "trusts, unless ca-file or fingerprint says otherwise; a certificate that fails is refused and messages "
     "stay queued"},
    {"kannel/ca-file",
     "https://: PEM file of the authority that signs smsbox's certificate, trusted instead of the "
     "system's authorities"},
    {"kannel/fingerprint",
     "https://: SHA256:AB:CD:... of smsbox's certificate (a self-signed one), as openssl x509 -noout -fingerprint "
     "-sha256 prints it; only that certificate is accepted"},
    {"kannel/username", "the smsbox user (sendsms-user)"},
    {"kannel/password", "the smsbox user's password (prefer password-file)"},
    {"kannel/password-file", "file whose first line is the smsbox user's password"},
    {"kannel/max-in-flight",
     "sendsms requests in flight at once, each on a kept-alive connection of its own (default 10)"},
    {"dlr/listen",
     "HOST:PORT where Kannel's delivery reports and incoming messages come to the gateway (default 127.0.0.1 and a "
     "free port; give a port for incoming messages, see kannel-config)"},
    {"dlr/certificate",
     "with private-key: the delivery-report port serves TLS 1.2 or later (https://) with this certificate file "
     "(PEM, the gateway's own certificate first, then the authority's intermediate ones), so that Kannel may run "
     "on another machine; read again on SIGHUP"},
    {"dlr/private-key", "the delivery-report port's TLS private key (PEM), readable by its owner only"},
    {"dlr/wait",
     "a message handed on whose delivery report has not come within this time becomes unknown, its credits "
     "kept, since it may well have been delivered: Kannel does not send again a report that found the gateway "
     "stopped. The default, 48h, outlasts the validity most SMSCs give a message, so a telephone switched off "
     "for a day still gets its report counted"},
    {"inbound/opt-out",
     "keywords that stop a number receiving messages, separated by commas (default STOP, STOPALL, UNSUBSCRIBE, "
     "CANCEL, END, QUIT); an incoming message is a keyword when it is one once trimmed, in any case"},
    {"inbound/opt-in", "keywords that lift an opt-out (default START, YES, UNSTOP)"},
    {"inbound/help", "keywords answered with the help text (default HELP)"},
    {"inbound/attribution-window",
     "an opt-out or opt-in belongs to the account that last sent to the number within this time, else to every "
     "account (default 90d)"},
    {"inbound/stop-reply",
     "sent back free of charge after an opt-out, at most once a day per number (default \"You will get no more "
     "messages from us. Reply START to get them again.\"); empty: nothing is sent. Quote a text that holds a "
     "comma"},
    {"inbound/start-reply",
     "sent back after an opt-in, likewise (default \"You will get our messages again. Reply STOP to stop them.\")"},
    {"inbound/help-reply",
     "sent back for a help keyword, likewise (default \"Reply STOP to get no more messages from us, START to get "
     "them again.\")"},
    {"numbers/default-region",
     "ISO 3166 country code (GB, DE, ...) for numbers written without their country code; required when "
     "[numbers] is there. With it every recipient goes out, is stored and reported in E.164 (+447700900001), "
     "one that cannot be a valid number is left out and not charged, and the same number twice in one send "
     "goes once. Without [numbers] numbers go out as received"},
}};

// "store/path" as the file shows it: "[store] path".
QString keyName(const char *key)
{
    const QString name = QString::fromLatin1(key);
    return QStringLiteral("[%1] %2").arg(name.section(u'/', 0, 0), name.section(u'/', 1));
}

// The comparison is exact, case included, so "Store/path" is not "store/path".
bool isKnownKey(const QString &key)
{
    for (const Key &each : keys) {
        if (*each.help && key == QLatin1String(each.name))
            return true;
    }
    return false;
}

// QSettings reads "a,b" as a list; a value is always the text as written.
QString textOf(const QSettings &settings, const QString &key)
{
    const QVariant value = settings.value(key);
    // The parts are joined by bare commas, so "STOP, END" comes back as "STOP,END": QSettings has
    // already dropped the blanks around an unquoted comma. Keyword lists do not mind, but a reply
    // text must be quoted to keep them.
    if (value.userType() == QMetaType::QStringList)
        return value.toStringList().join(u',');
    // A key that is absent gives an empty string, the same as a key with nothing after its equals
    // sign. Where the difference counts, callers ask has() first.
    return value.toString().trimmed();
}

// Returns an empty string on success, else the message. The secret is written only once the file
// has been read, so a failure leaves the old value.
QString readSecretFile(const QString &path, QString *secret, QStringList *warnings)
{
    QString why;
    const std::optional<QString> read = common::readPasswordFile(path, &why);
    if (!read)
        return QStringLiteral("cannot read the password file \"%1\": %2").arg(path, why);
    *secret = *read;
    // Read by the service through its group: root's file, the service's group, mode 0640.
    const QString warning = common::groupPasswordFileWarning(path);
    // Doubts about the file's owner or mode only add a warning; the password is used all the same.
    if (!warning.isEmpty())
        warnings->append(warning);
    return {};
}

// Typed access to the settings. number, duration and listen share one contract: an absent key is a
// success that leaves the output as it was, so the caller's default stands, and a wrong value sets
// why and also leaves the output alone. The settings are held by reference and must outlive the
// Reader.
class Reader
{
public:
    Reader(const QSettings &settings, const QDir &folder)
        : m_settings(settings)
        , m_folder(folder)
    {
    }

    [[nodiscard]] bool has(const char *key) const { return m_settings.contains(QLatin1String(key)); }
    [[nodiscard]] QString text(const char *key) const { return textOf(m_settings, QLatin1String(key)); }
    [[nodiscard]] QString path(const char *key) const
    {
        // A relative name is taken from the configuration file's folder, not from the working
        // directory: with the file in /etc/velmora, "data/../gw.db" becomes /etc/velmora/gw.db. An
        // empty value stays empty so that callers can test for it, and ":memory:" passes unchanged
        // because making it absolute would turn it into an ordinary file name.
        const QString value = text(key);
        return value.isEmpty() || value == u":memory:" ? value : QDir::cleanPath(m_folder.absoluteFilePath(value));
    }
    [[nodiscard]] QString folderPath(const QString &name) const { return m_folder.absoluteFilePath(name); }

    // Reads a number in [low, high]; false with why set when the key is there but wrong.
    bool number(const char *key, qint64 low, qint64 high, qint64 &value, QString *why) const
    {
        if (!has(key))
            return true;
        bool ok = false;
        const qint64 read = text(key).toLongLong(&ok);
        // A key that is present but empty fails here too, since an empty text is no number, and so
        // does one too large for 64 bits. Both bounds are allowed values.
        if (!ok || read < low || read > high) {
            *why = QStringLiteral("%1 wants a whole number from %2 to %3, not \"%4\"")
                       .arg(keyName(key), QString::number(low), QString::number(high), text(key));
            return false;
        }
        value = read;
        return true;
    }

    bool duration(const char *key, qint64 &ms, QString *why) const
    {
        if (!has(key))
            return true;
        const std::optional<qint64> read = parseDuration(text(key));
        // parseDuration accepts "0s", so zero has to be turned away here.
        if (!read || *read <= 0) {
            *why = QStringLiteral("%1 wants a time such as 30s, 5m or 24h, not \"%2\"").arg(keyName(key), text(key));
            return false;
        }
        ms = *read;
        return true;
    }

    bool listen(const char *key, QHostAddress &host, quint16 &port, QString *why) const
    {
        if (!has(key))
            return true;
        // parseListen writes host and port only when the whole text is good, so a failure never
        // leaves half an address behind.
        if (!parseListen(text(key), host, port)) {
            *why = QStringLiteral("%1 wants HOST:PORT, not \"%2\"").arg(keyName(key), text(key));
            return false;
        }
        return true;
    }

private:
    const QSettings &m_settings;
    QDir m_folder;
};

// The TLS port wants both files, and the files want the port. They are read at start, not here.
QString readTls(const Reader &in, GatewayConfig &config)
{
    QString why;
    // Presence alone turns TLS on. An empty tls-listen does not mean "off": it is there, and the
    // next step refuses it as no HOST:PORT.
    config.tlsListen = in.has("gateway/tls-listen");
    if (!in.listen("gateway/tls-listen", config.tlsHost, config.tlsPort, &why))
        return why;
    config.certificateFile = in.path("gateway/certificate");
    config.privateKeyFile = in.path("gateway/private-key");
    // Judged by the values, not by presence: a certificate line left empty counts as not given.
    const bool files = !config.certificateFile.isEmpty() || !config.privateKeyFile.isEmpty();
    if (config.tlsListen && (config.certificateFile.isEmpty() || config.privateKeyFile.isEmpty()))
        return QStringLiteral("[gateway] tls-listen needs both certificate and private-key");
    if (!config.tlsListen && files)
        return QStringLiteral("[gateway] certificate and private-key are used only with tls-listen");
    config.listenGiven = in.has("gateway/listen");
    // With neither listen key the plain port opens on its default address; with tls-listen alone
    // it stays closed; with listen and tls-listen both are served. listen has to be written out to
    // have plain text beside TLS.
    config.plainListen = config.listenGiven || !config.tlsListen;
    return {};
}

QString readGateway(const Reader &in, GatewayConfig &config)
{
    QString why;
    // The locals start from the config's defaults because the Reader works on 64-bit numbers; an
    // absent key then writes the same default back below.
    qint64 perAddress = config.maxConnectionsPerAddress;
    qint64 idle = config.idleTimeoutMs;
    if (!in.listen("gateway/listen", config.listenHost, config.listenPort, &why)
        || !in.duration("gateway/idle-timeout", idle, &why)
        || !in.number("gateway/max-connections-per-address", 1, 100000, perAddress, &why))
        return why;
    // A longer time is cut to a day without an error: "2d" is 172800000 ms and becomes 86400000.
    // The cap must come before the cast, as parseDuration can return far more than an int holds.
    config.idleTimeoutMs = int(qMin<qint64>(idle, 24 * 3600 * 1000));
    config.maxConnectionsPerAddress = int(perAddress);
    return readTls(in, config);
}

// The values of both drivers are read and checked whichever one is chosen, so a bad port is an
// error with sqlite too.
QString readStore(const Reader &in, StoreSettings &store, QStringList *warnings)
{
    const QString driver = in.has("store/driver") ? in.text("store/driver") : QStringLiteral("sqlite");
    if (driver == u"sqlite")
        store.driver = StoreSettings::Driver::Sqlite;
    else if (driver == u"postgresql")
        store.driver = StoreSettings::Driver::Postgresql;
    else
        return QStringLiteral("[store] driver is sqlite or postgresql, not \"%1\"").arg(driver);
    store.path = in.has("store/path") ? in.path("store/path") : in.folderPath(QStringLiteral("velmora-gateway.db"));
    // Reached only by a path key with nothing after it, since an absent key gets the default name.
    if (store.path.isEmpty())
        return QStringLiteral("[store] path needs a file name");
    if (in.has("store/host"))
        store.host = in.text("store/host");
    if (in.has("store/database"))
        store.database = in.text("store/database");
    if (in.has("store/user"))
        store.user = in.text("store/user");
    qint64 port = store.port;
    QString why;
    // Port 0 is refused here, while the listen keys accept it: a client needs a real port to
    // connect to.
    if (!in.number("store/port", 1, 65535, port, &why))
        return why;
    store.port = int(port);
    qint64 busy = store.busyTimeoutMs;
    if (!in.duration("store/busy-timeout", busy, &why))
        return why;
    // Capped at one hour, 3600000 ms, before it is narrowed to int.
    store.busyTimeoutMs = int(qMin<qint64>(busy, 3600 * 1000));
    // Without a password file the function ends here, so a new store key has to be read above this
    // line.
    if (!in.has("store/password-file"))
        return {};
    store.passwordFile = in.path("store/password-file");
    return readSecretFile(store.passwordFile, &store.password, warnings);
}

// Runs before readKannel, which uses the backend set here to decide whether the smsbox password
// and TLS support are needed.
QString readDelivery(const Reader &in, GatewayConfig &config)
{
    const QString backend = in.has("delivery/backend") ? in.text("delivery/backend") : QStringLiteral("outbox");
    if (backend == u"outbox")
        config.backend = GatewayConfig::Backend::Outbox;
    else if (backend == u"kannel")
        config.backend = GatewayConfig::Backend::Kannel;
    else
        return QStringLiteral("[delivery] backend is outbox or kannel, not \"%1\"").arg(backend);
    config.outboxPath = in.has("delivery/outbox") ? in.path("delivery/outbox")
                                                  : in.folderPath(QStringLiteral("velmora-outbox.jsonl"));
    if (config.outboxPath.isEmpty())
        return QStringLiteral("[delivery] outbox needs a file name");
    QString why;
    if (!in.duration("delivery/retry-first", config.retryFirstMs, &why)
        || !in.duration("delivery/retry-cap", config.retryCapMs, &why)
        || !in.duration("delivery/expiry", config.expiryMs, &why))
        return why;
    if (in.has("delivery/refund-failed")) {
        const QString refund = in.text("delivery/refund-failed");
        if (refund != u"yes" && refund != u"no")
            return QStringLiteral("[delivery] refund-failed is yes or no, not \"%1\"").arg(refund);
        config.refundFailed = refund == u"yes";
    }
    // Compared after both are read, so one key alone is held against the other's default: with a
    // first wait of 1s, retry-cap = 500ms is refused as 500 < 1000. Equal values pass and give a
    // constant wait.
    if (config.retryCapMs < config.retryFirstMs)
        return QStringLiteral("[delivery] retry-cap is shorter than retry-first");
    return {};
}

// How smsbox's certificate is checked for an https:// sendsms URL.
QString readKannelTls(const Reader &in, GatewayConfig &config)
{
    HttpTls &tls = config.kannel.tls;
    tls.enabled = config.kannel.sendsmsUrl.scheme() == u"https";
    const bool caFile = in.has("kannel/ca-file");
    const bool fingerprint = in.has("kannel/fingerprint");
    if (caFile && fingerprint)
        return QStringLiteral("[kannel] takes ca-file or fingerprint, not both");
    if ((caFile || fingerprint) && !tls.enabled)
        return QStringLiteral("[kannel] %1 is for an https:// sendsms-url, and \"%2\" is not one")
            .arg(caFile ? QStringLiteral("ca-file") : QStringLiteral("fingerprint"),
                 config.kannel.sendsmsUrl.toString(QUrl::RemoveUserInfo));
    if (caFile) {
        const QString path = config.kannel.caFile = in.path("kannel/ca-file");
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return QStringLiteral("[kannel] ca-file: cannot read \"%1\": %2").arg(path, file.errorString());
        // fromDevice returns an empty list for a file without a readable certificate instead of
        // reporting an error, hence the test that follows. Unlike the gateway's own certificate,
        // this file is read now, not at start.
        tls.authorities = QSslCertificate::fromDevice(&file, QSsl::Pem);
        if (tls.authorities.isEmpty())
            return QStringLiteral("[kannel] ca-file \"%1\" holds no PEM certificate").arg(path);
    }
    if (fingerprint) {
        const std::optional<QByteArray> digest = common::parseFingerprint(in.text("kannel/fingerprint"));
        if (!digest)
            return QStringLiteral("[kannel] fingerprint wants SHA256: and the certificate's 32 bytes in hex joined "
                                  "by colons, as openssl x509 -noout -fingerprint -sha256 prints them, not \"%1\"")
                .arg(in.text("kannel/fingerprint"));
        tls.fingerprint = *digest;
    }
    if (tls.enabled && config.backend == GatewayConfig::Backend::Kannel && !QSslSocket::supportsSsl())
        return QStringLiteral("[kannel] sendsms-url is https://, but Qt's TLS support (OpenSSL 3) cannot be "
                              "loaded here");
    return {};
}

// Reads [kannel] and [dlr] together. Apart from the password file and the TLS support test, the
// values are checked with the outbox backend too.
QString readKannel(const Reader &in, GatewayConfig &config)
{
    KannelSettings &kannel = config.kannel;
    if (in.has("kannel/sendsms-url")) {
        // StrictMode makes a malformed URL invalid, where the default mode would try to mend it
        // and the gateway might call another address than the one written.
        kannel.sendsmsUrl = QUrl(in.text("kannel/sendsms-url"), QUrl::StrictMode);
        const QString scheme = kannel.sendsmsUrl.scheme();
        if (!kannel.sendsmsUrl.isValid() || (scheme != u"http" && scheme != u"https")
            || kannel.sendsmsUrl.host().isEmpty())
            return QStringLiteral("[kannel] sendsms-url wants an http:// or https:// URL, not \"%1\"")
                .arg(in.text("kannel/sendsms-url"));
    }
    // Has to follow the URL, whose scheme decides whether TLS is on. why is empty afterwards and
    // serves the calls below.
    QString why = readKannelTls(in, config);
    if (!why.isEmpty())
        return why;
    kannel.username = in.text("kannel/username");
    if (in.has("kannel/password") && in.has("kannel/password-file"))
        return QStringLiteral("[kannel] takes password or password-file, not both");
    // Empty when the key is absent; the password file, if there is one, fills it at the end of
    // this function.
    kannel.password = in.text("kannel/password");
    qint64 inFlight = kannel.maxInFlight;
    if (!in.number("kannel/max-in-flight", 1, 10000, inFlight, &why))
        return why;
    kannel.maxInFlight = int(inFlight);
    if (!in.listen("dlr/listen", config.dlrHost, config.dlrPort, &why)
        || !in.duration("dlr/wait", config.reportWaitMs, &why))
        return why;
    config.dlrCertificateFile = in.path("dlr/certificate");
    config.dlrPrivateKeyFile = in.path("dlr/private-key");
    // True when exactly one of the two is empty. Both give a TLS port, neither a plain one.
    if (config.dlrCertificateFile.isEmpty() != config.dlrPrivateKeyFile.isEmpty())
        return QStringLiteral("[dlr] certificate and private-key go together");
    // The smsbox password is read only when it is used.
    if (config.backend == GatewayConfig::Backend::Kannel && in.has("kannel/password-file"))
        return readSecretFile(in.path("kannel/password-file"), &kannel.password, &config.warnings);
    return {};
}

QString readInbound(const Reader &in, GatewayConfig &config)
{
    InboundSettings &inbound = config.inbound;
    const std::pair<const char *, QStringList *> lists[]
        = {{"inbound/opt-out", &inbound.optOut}, {"inbound/opt-in", &inbound.optIn}, {"inbound/help", &inbound.help}};
    for (const auto &[key, list] : lists) {
        if (!in.has(key))
            continue;
        // A key that is there replaces the default words instead of adding to them, and with no
        // words it leaves the list empty, which switches that kind of keyword off. "STOP,,END"
        // gives two words, as empty parts are skipped.
        list->clear();
        for (const QString &word : in.text(key).split(u',')) {
            if (!word.trimmed().isEmpty())
                list->append(word.trimmed());
        }
    }
    const std::pair<const char *, QString *> replies[] = {{"inbound/stop-reply", &inbound.stopReply},
                                                          {"inbound/start-reply", &inbound.startReply},
                                                          {"inbound/help-reply", &inbound.helpReply}};
    for (const auto &[key, reply] : replies) {
        // Tested by presence, not by content, so that an empty value can replace the default text
        // and silence the reply.
        if (in.has(key))
            *reply = in.text(key);
    }
    QString why;
    if (!in.duration("inbound/attribution-window", inbound.attributionWindowMs, &why))
        return why;
    return {};
}

// A "[numbers]" line, also when QSettings sees no key under it.
bool hasSection(const QString &path, QLatin1String section)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    const QString header = QStringLiteral("[%1]").arg(section);
    while (!file.atEnd()) {
        // The header must be the whole line apart from blanks around it, in any case: "
        // [Numbers]" matches, a commented-out "; [numbers]" does not.
        if (QString::fromUtf8(file.readLine()).trimmed().compare(header, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// No section leaves numbers as they are received. A section without default-region is an error,
// because the operator would otherwise believe numbers are being normalised while they are not;
// sectionThere carries the case that QSettings cannot show, a header with no keys.
QString readNumbers(const Reader &in, bool sectionThere, NumberSettings &numbers)
{
    if (!sectionThere && !in.has("numbers/default-region"))
        return {};
    if (!in.has("numbers/default-region") || in.text("numbers/default-region").isEmpty())
        return QStringLiteral("[numbers] needs default-region, the ISO 3166 code of the country whose "
                              "numbers are written without their country code (GB, DE, ...)");
    const QString region = in.text("numbers/default-region");
    if (!isKnownRegion(region))
        return QStringLiteral("[numbers] default-region \"%1\" is not an ISO 3166 country code with a "
                              "numbering plan (two capitals, such as GB or DE)")
            .arg(region);
    numbers.defaultRegion = region;
    return {};
}

} // namespace

bool parseListen(QStringView text, QHostAddress &host, quint16 &port)
{
    // The last colon divides host and port, as an IPv6 address has colons of its own: "[::1]:7430"
    // splits into "[::1]" and "7430", and the brackets then come off. A text without a colon, such
    // as a port alone, is refused.
    const qsizetype colon = text.lastIndexOf(u':');
    if (colon < 0)
        return false;
    QStringView hostText = text.first(colon);
    const QStringView portText = text.sliced(colon + 1);
    if (hostText.startsWith(u'[') && hostText.endsWith(u']'))
        hostText = hostText.sliced(1, hostText.size() - 2);
    bool ok = false;
    const uint number = portText.toUInt(&ok);
    // toUInt would take "+80", so the sign is refused separately. Port 0 passes, which lets the
    // system pick a free port.
    if (!ok || number > 65535 || portText.startsWith(u'+'))
        return false;
    QHostAddress address;
    // setAddress understands literal addresses only and looks up no names, so localhost is handled
    // here and means 127.0.0.1. Any other host name is refused, and so is an empty host as in
    // ":7430".
    if (hostText == u"localhost")
        address = QHostAddress(QHostAddress::LocalHost);
    else if (!address.setAddress(hostText.toString()))
        return false;
    host = address;
    port = quint16(number);
    return true;
}

// Built from the table that isKnownKey searches, so the help and the accepted keys cannot drift
// apart.
QString configKeysHelp()
{
    QString text;
    QString section;
    for (const Key &key : keys) {
        if (!*key.help)
            continue;
        const QString name = QLatin1String(key.name);
        const QString keySection = name.section(u'/', 0, 0);
        if (keySection != section)
            section = keySection;
        text += taggedHelp(QStringLiteral("[%1] %2").arg(section, name.section(u'/', 1)), QLatin1String(key.help));
    }
    return text;
}

// Takes a whole number and a unit, in milliseconds: "5m" gives 5 * 60000 = 300000. Signs and
// fractions fail: "-5s" has no leading digit, and "1.5h" leaves ".5h", which is no unit.
std::optional<qint64> parseDuration(QStringView text)
{
    static constexpr std::array<std::pair<const char16_t *, qint64>, 5> units{
        {{u"ms", 1}, {u"s", 1000}, {u"m", 60000}, {u"h", 3600000}, {u"d", 86400000}}};
    qsizetype digits = 0;
    // isDigit is also true for the digits of other scripts; the second test keeps to ASCII.
    while (digits < text.size() && text.at(digits).isDigit() && text.at(digits).unicode() < 128)
        ++digits;
    // Nine digits keep the product within 64 bits: 999999999 days are about 8.6e16 ms, and the
    // limit is about 9.2e18.
    if (digits == 0 || digits > 9)
        return std::nullopt;
    const qint64 number = text.first(digits).toLongLong();
    const QStringView unit = text.sliced(digits).trimmed();
    // A bare number means seconds: "30" is 30000 ms.
    if (unit.isEmpty())
        return number * 1000;
    for (const auto &[name, ms] : units) {
        // The whole rest has to equal the unit, so "ms" is never taken for "m" and the order of
        // the table does not matter.
        if (unit == QStringView(name))
            return number * ms;
    }
    return std::nullopt;
}

// why must not be null: it is also the working variable for each step's result, and is empty after
// a success.
std::optional<GatewayConfig> readConfig(const QString &path, QString *why)
{
    const QFileInfo info(path);
    QFile probe(path);
    // QSettings treats a missing file as an empty one and reports no error, which would start the
    // gateway on defaults alone. Opening it first catches that, and isFile turns away a directory.
    if (!info.isFile() || !probe.open(QIODevice::ReadOnly)) {
        *why = QStringLiteral("cannot read the configuration file \"%1\"").arg(path);
        return std::nullopt;
    }
    probe.close();
    QSettings settings(info.absoluteFilePath(), QSettings::IniFormat);
    if (settings.status() != QSettings::NoError) {
        *why = QStringLiteral("the configuration file \"%1\" is not a valid INI file").arg(path);
        return std::nullopt;
    }
    for (const QString &key : settings.allKeys()) {
        // A misspelt key stops the reading; otherwise its default would apply and nobody would
        // notice.
        if (!isKnownKey(key)) {
            *why = QStringLiteral("%1: unknown key \"%2\"; see velmora-gateway --help").arg(path, key);
            return std::nullopt;
        }
    }
    GatewayConfig config;
    config.file = info.absoluteFilePath();
    const Reader in(settings, info.absoluteDir());
    // These four share one signature and run in this order, with readDelivery before readKannel.
    // readNumbers and readStore take other arguments and are called on their own below.
    for (const auto &read : {readGateway, readDelivery, readKannel, readInbound}) {
        *why = read(in, config);
        if (!why->isEmpty()) {
            *why = QStringLiteral("%1: %2").arg(path, *why);
            return std::nullopt;
        }
    }
    *why = readNumbers(in, hasSection(info.absoluteFilePath(), QLatin1String("numbers")), config.numbers);
    if (!why->isEmpty()) {
        *why = QStringLiteral("%1: %2").arg(path, *why);
        return std::nullopt;
    }
    *why = readStore(in, config.store, &config.warnings);
    if (!why->isEmpty()) {
        *why = QStringLiteral("%1: %2").arg(path, *why);
        return std::nullopt;
    }
    return config;
}

} // namespace server
