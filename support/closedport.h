// A loopback port where nothing listens, kept that way while this lives: a socket bound to it that
// never listens. A connection there is refused at once, and no other program can take the port in
// the meantime (a port that was only found free and given back could be taken before it is tried).
#pragma once

#include <QString>
#include <QtGlobal>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

class ClosedPort
{
public:
    // Binds 127.0.0.1:PORT (0: a free port the system chooses), or another IPv4 address (host order).
    explicit ClosedPort(quint16 port = 0, quint32 ipv4 = INADDR_LOOPBACK)
    {
        m_socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(ipv4);
        address.sin_port = htons(port);
        socklen_t length = sizeof address;
        if (m_socket < 0 || ::bind(m_socket, reinterpret_cast<sockaddr *>(&address), length) != 0
            || ::getsockname(m_socket, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
            m_error = QString::fromLocal8Bit(std::strerror(errno));
            return;
        }
        m_port = ntohs(address.sin_port);
    }
    ~ClosedPort()
    {
        if (m_socket >= 0)
            ::close(m_socket);
    }
    ClosedPort(const ClosedPort &) = delete;
    ClosedPort &operator=(const ClosedPort &) = delete;

    // 0 when no port could be bound (error() says why).
    quint16 port() const { return m_port; }
    bool isValid() const { return m_port != 0; }
    QString error() const { return m_error; }

private:
    int m_socket = -1;
    quint16 m_port = 0;
    QString m_error;
};
