// An incoming message as Kannel's smsbox hands it to the gateway: the query of the inbound URL that
// the sms-service group's get-url names (see inboundQueryTemplate()).
#pragma once

#include "model/inbound.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QHostAddress>

#include <optional>

namespace server {

// What follows the token in the sms-service's get-url: Kannel fills in %p (the sender), %P (the
// number written to), %b (the message as received), %c (its coding: 0 text, 1 8-bit, 2 UCS-2) and %T
// (when it was sent, in seconds since 1970).
[[nodiscard]] QByteArray inboundQueryTemplate();

// The whole get-url for Kannel's sms-service: http://HOST:PORT/inbound?token=TOKEN& and the template
// (https:// when the listener serves TLS). It holds the secret: never log it.
[[nodiscard]] QByteArray inboundGetUrl(const QHostAddress &host, quint16 port, const QByteArray &token,
                                       bool tls = false);

// "from=NUMBER&to=NUMBER&text=TEXT&coding=C&time=SECONDS" (form-encoded, each key at most once, in any
// order; other keys such as the token are skipped). from is needed and holds no blank or control
// character; to, text, coding and time may be missing or empty; the text is UTF-8, or UCS-2 when the
// coding is 2; time is digits. Nothing for anything else.
[[nodiscard]] std::optional<InboundMessage> parseInboundRequest(QByteArrayView query);

} // namespace server
