// A bounded reader of one HTTP/1.1 request head, for the delivery-report listener: a pure function over
// the bytes received so far, which says at once when a request is larger than the listener takes.
#pragma once

#include <QByteArray>
#include <QByteArrayView>

namespace server {

// Kannel's delivery reports and incoming messages carry everything in the query and at most a short
// body: a report's URL is about 300 bytes, its headers about 200. A few KiB each leaves room for long
// answers and a message in the body, and keeps each connection's buffer below 16 KiB.
struct HttpLimits {
    qsizetype requestLine = 4096; // "GET /dlr?... HTTP/1.1", line end included
    qsizetype headers = 8192;     // every header line after it, up to and with the empty line
    qsizetype body = 4096;        // Content-Length
};

struct HttpHead {
    QByteArray method;
    QByteArray path;  // as sent, before the "?"
    QByteArray query; // as sent, after the "?", still percent-encoded
    qint64 contentLength = 0;
    bool keepAlive = true; // HTTP/1.1 without "Connection: close"
    qsizetype size = 0;    // bytes of the head, empty line included: the body starts here

    friend bool operator==(const HttpHead &a, const HttpHead &b)
    {
        return a.method == b.method && a.path == b.path && a.query == b.query && a.contentLength == b.contentLength
            && a.keepAlive == b.keepAlive && a.size == b.size;
    }
};

struct HttpHeadRead {
    enum class State { Incomplete, Complete, Refused };
    State state = State::Incomplete;
    // For Refused: 400 malformed, 413 a body longer than the limit or of unknown length (chunked),
    // 414 a request line longer than the limit, 431 headers longer than the limit, 505 not HTTP/1.x.
    int status = 0;
    HttpHead head;

    friend bool operator==(const HttpHeadRead &a, const HttpHeadRead &b)
    {
        return a.state == b.state && a.status == b.status && a.head == b.head;
    }
};

// Reads the head at the start of bytes. Incomplete means more bytes may make it whole; it is never
// said once bytes hold more than the limits allow, so a caller that keeps only what this asks for
// keeps at most requestLine + headers bytes before the body. Line ends are CR LF or a lone LF.
[[nodiscard]] HttpHeadRead readHttpHead(QByteArrayView bytes, const HttpLimits &limits = {});

// The reason phrase for the statuses the listener answers with.
[[nodiscard]] QByteArray httpReason(int status);

} // namespace server
