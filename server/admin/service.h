// The gateway as it runs: the store, the delivery backend, the dispatcher and the listener, put
// together from the command line and the configuration file, until SIGINT or SIGTERM ends it.
#pragma once

#include "options.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QString>

#include <functional>

namespace server {

// Told where the listener takes clients, once it does; false stops the gateway with status 1.
using OnListening = std::function<bool(const QHostAddress &host, quint16 port)>;

// Runs the gateway; its exit status. Without onListening it prints "velmora-gateway listening on
// HOST:PORT" and writes --port-file.
[[nodiscard]] int runGateway(QCoreApplication &app, const Options &options, const OnListening &onListening = {});

// "HOST:PORT", an IPv6 address in brackets.
[[nodiscard]] QString hostAndPort(const QHostAddress &host, quint16 port);

} // namespace server
