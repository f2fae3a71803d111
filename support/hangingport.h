// Loopback ports that never answer. HangingPort: its accept queue is full and never drained, so the
// system drops every further connection request, and a client's connect neither succeeds nor fails
// while it lives. SilentPort (below): connections are taken, and nothing is ever said on them.
#pragma once

#include <QString>
#include <QtGlobal>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

class HangingPort
{
public:
    HangingPort()
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr *>(&address), length) != 0
            || ::listen(m_listener, 0) != 0
            || ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
            m_error = QStringLiteral("listening socket: ") + QString::fromLocal8Bit(std::strerror(errno));
            return;
        }
        // A backlog of 0 still queues one connection; a few more make sure the queue is full.
        for (int &filler : m_fillers) {
            filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            if (filler < 0
                || (::connect(filler, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
                    && errno != EINPROGRESS)) {
                m_error = QStringLiteral("filling the queue: ") + QString::fromLocal8Bit(std::strerror(errno));
                return;
            }
        }
        m_port = ntohs(address.sin_port);
    }
    ~HangingPort()
    {
        for (const int filler : m_fillers) {
            if (filler >= 0)
                ::close(filler);
        }
        if (m_listener >= 0)
            ::close(m_listener);
    }
    HangingPort(const HangingPort &) = delete;
    HangingPort &operator=(const HangingPort &) = delete;

    // 0 when the port could not be set up; error() then says why.
    [[nodiscard]] quint16 port() const { return m_port; }
    [[nodiscard]] QString error() const { return m_error; }

private:
    int m_listener = -1;
    int m_fillers[3] = {-1, -1, -1};
    quint16 m_port = 0;
    QString m_error;
};

// A loopback port that takes connections and never says a word: the system completes each TCP
// connection into a queue nobody reads, so a client's connect succeeds and its first words (a TLS
// handshake's hello) wait for an answer forever while this lives.
class SilentPort
{
public:
    SilentPort()
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr *>(&address), length) != 0
            || ::listen(m_listener, 16) != 0
            || ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
            m_error = QStringLiteral("listening socket: ") + QString::fromLocal8Bit(std::strerror(errno));
            return;
        }
        m_port = ntohs(address.sin_port);
    }
    ~SilentPort()
    {
        if (m_listener >= 0)
            ::close(m_listener);
    }
    SilentPort(const SilentPort &) = delete;
    SilentPort &operator=(const SilentPort &) = delete;

    // 0 when the port could not be set up; error() then says why.
    [[nodiscard]] quint16 port() const { return m_port; }
    [[nodiscard]] QString error() const { return m_error; }

private:
    int m_listener = -1;
    quint16 m_port = 0;
    QString m_error;
};
