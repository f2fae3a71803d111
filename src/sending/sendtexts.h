// Every text the user reads about a send, and the gateway used when nothing else is set: written
// once here, shown by the window in its status panel and labels and by velmora-send on its output.
#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

namespace sending {

// The gateway when the settings file gives none.
inline QString defaultServer()
{
    return QStringLiteral("127.0.0.1");
}
inline QString defaultPort()
{
    return QStringLiteral("743");
}

namespace text {

// A limit as the texts give it: "1 second", "90 seconds", "5 minutes" (whole minutes from 2 on).
QString duration(int ms);
QString building();
QString connecting();
QString closing();
QString closed();
QString timedOut(int connectMs);
QString dropped(const QString &stamp);
QString closedBeforeSending();
QString portNotANumber(const QString &port);
QString portUnusable(qint32 port);
QString cannotStart(const QString &host);
QString refused(const QString &host, quint16 port);
QString couldNotConnect(const QString &host, quint16 port, const QString &reason);
QString writeRefused(const QString &reason);
// Encrypted connections.
QString encrypted(const QString &version);
QString tlsTimedOut(int connectMs);
QString handshakeFailed(const QString &host, quint16 port, const QString &reason);
QString certificateExpired(const QString &host, quint16 port, const QDateTime &expiry);
QString certificateNotYetValid(const QString &host, quint16 port, const QDateTime &start);
QString certificateWrongName(const QString &host, quint16 port, const QStringList &names);
QString certificateFault(const QString &host, quint16 port, const QString &reason);
QString certificateChanged(const QString &host, quint16 port, const QString &trusted, const QString &shown);
QString certificateNotTrusted(const QString &host, quint16 port, const QString &fingerprint);
QString certificateQuestion(const QString &host, quint16 port, const QString &fingerprint);
QString certificateQuestionTitle();
// What the window and velmora-send each add: how to trust a certificate from their side.
QString changedCertificateWindowHint();
QString trustWithOption(const QString &fingerprint);
QString quiet(int silenceMs);
QString endless(int totalMs);
QString tooMuch(qint64 replyLimit);
QString closedWithoutResult();
QString stoppedWithoutResult();
// "1 Message Sent Successfully." or "N Messages Sent Successfully."
QString sent(qint32 recipients);
QString problem(const QString &stamp);
QString creditsRemaining(const QString &credits);

} // namespace text
} // namespace sending
