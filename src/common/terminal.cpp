/*
 * Reads a password from a file or from a prompt with echo off, and words warnings about password
 * files whose mode bits let others in. For the prompt, an object saves the terminal settings,
 * hooks the terminating signals and turns echo off; one line is then read against a deadline, and
 * the destructor undoes both changes. The saved settings and their flag are file-wide because the
 * signal handler can reach nothing else, so one prompt at a time may run.
 */
#include "terminal.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QFile>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <iterator>

#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace common {
namespace {

// More than any password; a file name that points at something endless still ends the read.
constexpr qint64 passwordFileLimit = 64 * 1024;

// The default action of these ends the process without running destructors, which would leave the
// user's shell without echo.
const int restoringSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

termios savedTerminal;
volatile sig_atomic_t terminalChanged = 0;

// Puts the terminal back and lets the signal end the program as it would have.
void restoreTerminalAndRaise(int signal)
{
    // tcsetattr is one of the calls POSIX permits inside a signal handler.
    if (terminalChanged)
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &savedTerminal);
    // The signal is blocked while its handler runs, so the raised one stays pending and ends the
    // process on return; the parent then sees a death by that signal.
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

// Echo is off while the object lives.
class EchoOff
{
public:
    EchoOff()
    {
        // Fails when standard input is no terminal; m_ok then stays false and the caller gives up.
        if (::tcgetattr(STDIN_FILENO, &savedTerminal) != 0)
            return;
        struct sigaction action = {};
        action.sa_handler = restoreTerminalAndRaise;
        sigemptyset(&action.sa_mask);
        for (qsizetype i = 0; i < qsizetype(std::size(restoringSignals)); ++i)
            ::sigaction(restoringSignals[i], &action, &m_previous[i]);
        termios quiet = savedTerminal;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        // Set before the change: a signal between these two lines merely restores settings still
        // in force, while the other order could leave echo off.
        terminalChanged = 1;
        // TCSAFLUSH also discards unread input, so keys hit before echo went off do not become
        // part of the password.
        m_ok = ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
    }
    ~EchoOff()
    {
        if (terminalChanged)
            ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &savedTerminal);
        terminalChanged = 0;
        // The handlers go last, so a signal during the restore still meets the one that puts echo
        // back.
        for (qsizetype i = 0; i < qsizetype(std::size(restoringSignals)); ++i)
            ::sigaction(restoringSignals[i], &m_previous[i], nullptr);
    }
    EchoOff(const EchoOff &) = delete;
    EchoOff &operator=(const EchoOff &) = delete;

    [[nodiscard]] bool ok() const { return m_ok; }

private:
    struct sigaction m_previous[std::size(restoringSignals)] = {};
    bool m_ok = false;
};

// One line from standard input, without its line end; nothing when the time runs out first.
std::optional<QByteArray> readLine(QDeadlineTimer deadline)
{
    QByteArray line;
    for (;;) {
        pollfd input = {STDIN_FILENO, POLLIN, 0};
        // Slices of at most a minute keep the milliseconds within poll's int: 90 seconds are
        // waited as 60 and then 30.
        const int ready = ::poll(&input, 1, int(qMin<qint64>(deadline.remainingTime(), 60 * 1000)));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            return line;
        if (ready == 0) {
            // A zero from poll may just mean that one slice ended, so the deadline itself decides.
            if (deadline.hasExpired())
                return std::nullopt;
            continue;
        }
        char buffer[256];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return line; // end of input: what was typed so far
        line.append(buffer, n);
        const qsizetype end = line.indexOf('\n');
        if (end >= 0) {
            // Whatever the same read brought after the line end is dropped.
            line.truncate(end);
            return line;
        }
    }
}

} // namespace

std::optional<QString> readPasswordFile(const QString &path, QString *why)
{
    QFile file(path);
    QByteArray bytes;
    if (file.open(QIODevice::ReadOnly))
        bytes = file.read(passwordFileLimit);
    // One check covers both a failed open and a failed read, as the file object keeps the error of
    // either.
    if (file.error() != QFileDevice::NoError) {
        if (why)
            *why = file.errorString();
        return std::nullopt;
    }
    const QString text = QString::fromUtf8(bytes);
    qsizetype end = 0;
    // A file that is empty or starts with a line end gives an empty password, not nullopt.
    while (end < text.size() && text[end] != u'\r' && text[end] != u'\n')
        ++end;
    return text.left(end);
}

bool readableByOthers(const QString &path)
{
    struct stat info = {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 && (info.st_mode & (S_IRGRP | S_IROTH)) != 0;
}

bool writableByOthers(const QString &path)
{
    struct stat info = {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 && (info.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

QString passwordFileWarning(const QString &path)
{
    const bool read = readableByOthers(path);
    const bool write = writableByOthers(path);
    if (!read && !write)
        return {};
    const QString what = read && write ? QStringLiteral("read and change")
        : read                         ? QStringLiteral("read")
                                       : QStringLiteral("change");
    return QStringLiteral("warning: other users can %1 the password file \"%2\"; make it readable by you alone "
                          "(chmod 600).")
        .arg(what, path);
}

QString groupPasswordFileWarning(const QString &path)
{
    struct stat info = {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return {};
    // Root, running a command for the service, reads the service's file: its group is the one root gave it.
    const bool ownGroup = info.st_gid == ::getegid() || ::geteuid() == 0;
    // Group reading counts against the file just when the group is foreign: 0640 with this
    // process's own group brings no warning, but 0644 does, through the bit for others.
    const bool read = (info.st_mode & S_IROTH) != 0 || ((info.st_mode & S_IRGRP) != 0 && !ownGroup);
    const bool write = (info.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    if (!read && !write)
        return {};
    const QString what = read && write ? QStringLiteral("read and change")
        : read                         ? QStringLiteral("read")
                                       : QStringLiteral("change");
    return QStringLiteral("warning: other users can %1 the password file \"%2\"; make it readable by its owner and "
                          "this program's group alone (chmod 640).")
        .arg(what, path);
}

bool standardInputIsTerminal()
{
    return ::isatty(STDIN_FILENO) == 1;
}

std::optional<QString> promptPassword(const QString &prompt, int timeoutSeconds)
{
    const QDeadlineTimer deadline(qint64(timeoutSeconds) * 1000);
    std::optional<QByteArray> line;
    {
        // The inner block ends this object's life before the newline below is written, so echo is
        // back by then, on the early return too.
        EchoOff echoOff;
        if (!echoOff.ok())
            return std::nullopt; // never read a password that the terminal would show
        // Only now: what is typed after the prompt appears is not shown.
        std::fputs(prompt.toLocal8Bit().constData(), stderr);
        std::fflush(stderr);
        line = readLine(deadline);
    }
    std::fputs("\n", stderr); // the Enter the terminal did not show
    std::fflush(stderr);
    if (!line)
        return std::nullopt;
    // Enter alone gives an empty string, which callers can tell from the nullopt of a timeout.
    return QString::fromLocal8Bit(*line);
}

void print(std::FILE *stream, const QString &text)
{
    std::fputs(text.toLocal8Bit().constData(), stream);
    std::fflush(stream);
}

} // namespace common
