// What velmora-send says when a signal ends it while the gateway's answer is awaited: the request
// has gone out, so the outcome is unknown, as exit status 5 says when the wait ends by itself.
#pragma once

#include <QString>

namespace cli {

// From now on SIGINT, SIGTERM and SIGHUP write text and a line end to standard error and end the
// program with exit status 5. The text is made ready here, as a signal handler may not build it.
void sayOutcomeUnknownOnSignal(const QString &text);

// The signals end the program as they did before.
void stopSayingOutcomeUnknownOnSignal();

} // namespace cli
