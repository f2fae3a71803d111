// OpenSSL on its own, with one context made once for every connection: a server that completes the
// handshake, reads a request up to its "|" and answers with a fixed accept line, nothing behind it.
// What one thread of it spends on a connection is the least a TLS request can cost any server on
// this machine and this OpenSSL, the floor against which the gateway's TLS port is read.
#pragma once

#include <QString>

#include <atomic>
#include <memory>
#include <thread>

struct ssl_ctx_st;

class OneContextServer
{
public:
    // Listens on 127.0.0.1, a free port, with the PEM certificate and key given.
    OneContextServer(const QString &certificate, const QString &key);
    ~OneContextServer();
    OneContextServer(const OneContextServer &) = delete;
    OneContextServer &operator=(const OneContextServer &) = delete;

    [[nodiscard]] bool isReady() const { return m_listening >= 0; }
    [[nodiscard]] QString error() const { return m_error; }
    [[nodiscard]] quint16 port() const { return m_port; }

    // Serves `count` connections, one after another, on a thread of its own; returns at once.
    void serve(int count);
    // Waits for them, and gives the thread's CPU time in ms (user and system).
    double finish();

private:
    void run(int count);

    std::unique_ptr<ssl_ctx_st, void (*)(ssl_ctx_st *)> m_context;
    int m_listening = -1;
    quint16 m_port = 0;
    QString m_error;
    std::thread m_thread;
    std::atomic<double> m_cpuMs{0};
};
