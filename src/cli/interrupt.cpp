/*
 * While switched on, makes the ending signals write a prepared text and leave with the
 * outcome-unknown status. The text is encoded and copied into a fixed buffer before the handlers
 * go in, so the handler only has to write bytes. The earlier handlers are saved and put back when
 * it is switched off.
 */
#include "interrupt.h"

#include "output.h"

#include <QByteArray>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstring>
#include <iterator>

#include <unistd.h>

namespace cli {
namespace {

const int endingSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Filled before the handlers are installed and only read by them.
std::array<char, 2048> message{};
std::size_t messageLength = 0;
struct sigaction previous[std::size(endingSignals)] = {};
bool installed = false;

void sayAndExit(int)
{
    // Only async-signal-safe calls here: write and _exit.
    std::size_t written = 0;
    while (written < messageLength) {
        const ssize_t n = ::write(STDERR_FILENO, message.data() + written, messageLength - written);
        if (n <= 0)
            break;
        written += std::size_t(n);
    }
    ::_exit(OutcomeUnknown);
}

} // namespace

void sayOutcomeUnknownOnSignal(const QString &text)
{
    // Without this, a second call would save sayAndExit itself as the previous handler, and could
    // change the buffer while the handler reads it.
    stopSayingOutcomeUnknownOnSignal();
    const QByteArray bytes = (text + u'\n').toLocal8Bit();
    // A text over 2048 bytes is cut, its line end included.
    messageLength = std::min(std::size_t(bytes.size()), message.size());
    std::memcpy(message.data(), bytes.constData(), messageLength);

    struct sigaction action = {};
    action.sa_handler = sayAndExit;
    sigemptyset(&action.sa_mask);
    for (const int signal : endingSignals)
        sigaddset(&action.sa_mask, signal); // one message, even when two signals come together
    for (std::size_t i = 0; i < std::size(endingSignals); ++i)
        ::sigaction(endingSignals[i], &action, &previous[i]);
    installed = true;
}

void stopSayingOutcomeUnknownOnSignal()
{
    if (!installed)
        return;
    for (std::size_t i = 0; i < std::size(endingSignals); ++i)
        ::sigaction(endingSignals[i], &previous[i], nullptr);
    installed = false;
}

} // namespace cli
