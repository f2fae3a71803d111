// An HTTP/1.1 response read as its bytes arrive: the status, the body (by Content-Length, chunked, or
// up to the close) and whether the connection may carry the next request. Short answers only, such as
// Kannel's sendsms gives: anything larger than the limits below is a failure, never a large buffer.
#pragma once

#include <QByteArray>
#include <QString>

namespace server {

class HttpResponseReader
{
public:
    static constexpr qsizetype maxHeaderBytes = 64 * 1024;
    static constexpr qsizetype maxBodyBytes = 1024 * 1024;

    enum class State { Reading, Done, Failed };

    // Takes the next bytes from the connection. Bytes after a complete response are not read: the
    // client never sends a request before the answer to the last one is in, so they only make the
    // connection unfit for another request.
    State feed(QByteArrayView bytes);
    // The server closed the connection: a body that runs to the close is complete, anything else
    // cut short is a failure.
    State closed();

    [[nodiscard]] State state() const { return m_state; }
    [[nodiscard]] bool started() const { return m_started; } // a byte of the response has come
    [[nodiscard]] int status() const { return m_status; }
    [[nodiscard]] const QByteArray &body() const { return m_body; }
    // The connection may carry another request (HTTP/1.1 without "Connection: close", or HTTP/1.0
    // with "Connection: keep-alive"; never a body read to the close).
    [[nodiscard]] bool keepAlive() const { return m_keepAlive; }
    [[nodiscard]] const QString &error() const { return m_error; }

private:
    enum class Part { StatusLine, Headers, Body, ChunkSize, ChunkData, ChunkEnd, Trailers };

    bool step();
    bool statusLine(QByteArrayView line);
    bool header(QByteArrayView line);
    bool headersDone();
    bool chunkSize(QByteArrayView line);
    bool takeLine(QByteArrayView *line);
    void takeBody(qsizetype wanted);
    State fail(const QString &why);
    State done();

    State m_state = State::Reading;
    Part m_part = Part::StatusLine;
    QByteArray m_pending; // bytes not yet parsed
    QByteArray m_line;    // the line takeLine() gave last
    qsizetype m_headerBytes = 0;
    bool m_started = false;
    int m_status = 0;
    bool m_http10 = false;
    bool m_keepAlive = true;
    bool m_chunked = false;
    qint64 m_length = -1; // Content-Length, -1 when not given
    qint64 m_left = 0;    // of the body or of the current chunk
    QByteArray m_body;
    QString m_error;
};

} // namespace server
