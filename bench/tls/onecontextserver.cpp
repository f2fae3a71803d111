/*
 * Answers a fixed number of TLS connections one after another on a single thread, using a context
 * and loopback socket made in the constructor. serve starts the thread; finish joins it and
 * returns the processor time that run stores as its last step. A failed setup leaves m_listening
 * at -1 and the reason in m_error, so check isReady before calling serve.
 */
#include "onecontextserver.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

namespace {

// What the gateway sends for an accepted one-recipient request, near enough in size.
const char reply[]
    = "Connected to Velmora gateway\r\nProcessing request\r\n00 Message accepted, 1 credits left 999\r\n";

QString lastError()
{
    char text[256] = "unknown error";
    if (const unsigned long code = ERR_get_error())
        ERR_error_string_n(code, text, sizeof text);
    return QString::fromLatin1(text);
}

double threadCpuMs()
{
    timespec spent{};
    // Counts the calling thread only, so both readings must come from the serving thread. 2 s and
    // 500,000,000 ns give 2000 + 500 = 2500 ms.
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &spent);
    return double(spent.tv_sec) * 1e3 + double(spent.tv_nsec) / 1e6;
}

} // namespace

OneContextServer::OneContextServer(const QString &certificate, const QString &key)
    : m_context(SSL_CTX_new(TLS_server_method()), SSL_CTX_free)
{
    ssl_ctx_st *context = m_context.get();
    // As the gateway is set: TLS 1.2 or later, the system's ciphers and groups, no client certificate.
    if (!context || SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION) != 1
        || SSL_CTX_use_certificate_chain_file(context, certificate.toLocal8Bit().constData()) != 1
        || SSL_CTX_use_PrivateKey_file(context, key.toLocal8Bit().constData(), SSL_FILETYPE_PEM) != 1) {
        m_error = lastError();
        return;
    }
    const int listening = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays 0, so bind picks a free one and getsockname writes it back here.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listening < 0 || ::bind(listening, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
        || ::listen(listening, 128) != 0
        || ::getsockname(listening, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        // Read errno before close, which may overwrite it.
        m_error = QString::fromLocal8Bit(strerror(errno));
        if (listening >= 0)
            ::close(listening);
        return;
    }
    m_listening = listening;
    m_port = ntohs(address.sin_port);
}

OneContextServer::~OneContextServer()
{
    // Join before closing the socket, because run still polls it; destroying a joinable
    // std::thread would also end the program.
    if (m_thread.joinable())
        m_thread.join();
    if (m_listening >= 0)
        ::close(m_listening);
}

void OneContextServer::serve(int count)
{
    // Call finish before serving again: assigning over a joinable std::thread terminates the
    // process.
    m_thread = std::thread([this, count] { run(count); });
}

double OneContextServer::finish()
{
    if (m_thread.joinable())
        m_thread.join();
    return m_cpuMs;
}

void OneContextServer::run(int count)
{
    const double before = threadCpuMs();
    for (int served = 0; served < count; ++served) {
        // A client that never comes, or stops half-way, ends the wait within 10 s.
        pollfd waiting{m_listening, POLLIN, 0};
        // A timeout (0) or an error (-1) ends the whole run, so fewer than count connections may
        // be served.
        if (::poll(&waiting, 1, 10000) <= 0)
            break;
        const int connection = ::accept4(m_listening, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0)
            continue;
        // The limit holds for each blocking socket read or write, not for the connection as a
        // whole.
        const timeval limit{10, 0};
        ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        ::setsockopt(connection, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        SSL *ssl = SSL_new(m_context.get());
        SSL_set_fd(ssl, connection);
        if (SSL_accept(ssl) == 1) {
            char request[4096];
            // The one-byte end mark cannot be split between reads, so searching each piece alone
            // is enough.
            for (int read = 0; (read = SSL_read(ssl, request, sizeof request)) > 0;) {
                if (memchr(request, '|', size_t(read)))
                    break;
            }
            // The size less 1 leaves out the terminating zero.
            SSL_write(ssl, reply, int(sizeof reply - 1));
            SSL_shutdown(ssl);
        }
        SSL_free(ssl);
        ::close(connection);
    }
    m_cpuMs = threadCpuMs() - before;
}
