// An RTTTL ringtone as Nokia Smart Messaging SMS parts (destination port 5505), made by libgammu.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

namespace server {

struct BinaryPart {
    QByteArray udh; // the user data header, its length byte first
    QByteArray data;

    friend bool operator==(const BinaryPart &a, const BinaryPart &b) { return a.udh == b.udh && a.data == b.data; }
};

struct RingtoneSms {
    QString refusal; // why libgammu cannot send it; empty when it can
    QList<BinaryPart> parts;
};

// The ringtone text as the client sent it. Refused: text libgammu does not read as RTTTL, and a
// ringtone whose notes do not all fit the parts libgammu makes.
[[nodiscard]] RingtoneSms encodeRingtone(const QString &rtttl);

} // namespace server
