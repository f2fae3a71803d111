/*
 * Parses a request head by rescanning the whole buffer on each call, so nothing is remembered
 * between calls and the caller passes the bytes from the start again with more appended.
 * readHttpHead takes the request line first and then header lines up to the empty one, handing
 * each to a helper that fills the same HttpHead and returns 0 or the status to refuse with. The
 * first non-zero status ends the read, and the partly filled head is dropped. Only the head is
 * read: a body is judged by its announced length.
 */
#include "httprequest.h"

#include <algorithm>
#include <optional>

namespace server {
namespace {

using State = HttpHeadRead::State;

HttpHeadRead refused(int status)
{
    return {State::Refused, status, {}};
}

// The line that starts at from, without its line end; nothing when no LF came yet.
std::optional<QByteArrayView> lineAt(QByteArrayView bytes, qsizetype from, qsizetype *next)
{
    const qsizetype lf = bytes.indexOf('\n', from);
    if (lf < 0)
        return std::nullopt;
    *next = lf + 1;
    // The view points into the caller's bytes, so it lives only as long as they do; what goes into
    // HttpHead is copied.
    QByteArrayView line = bytes.sliced(from, lf - from);
    if (line.endsWith('\r'))
        line.chop(1);
    return line;
}

bool isToken(QByteArrayView text)
{
    if (text.isEmpty())
        return false;
    for (const char ch : text) {
        // Bytes from 128 up are refused whether char is signed (they are negative, so below the
        // blank) or unsigned (they are above 127).
        if (ch <= ' ' || ch >= 127 || QByteArrayView("()<>@,;:\\\"/[]?={}").contains(ch))
            return false;
    }
    return true;
}

// "METHOD TARGET HTTP/1.x" into head; a status when it is not one.
int readRequestLine(QByteArrayView line, HttpHead *head)
{
    const qsizetype first = line.indexOf(' ');
    const qsizetype last = line.lastIndexOf(' ');
    // With fewer than two blanks there is no version: in "GET /dlr" first and last are the same
    // blank, so the answer is 400.
    if (first <= 0 || last == first)
        return 400;
    const QByteArrayView method = line.first(first);
    const QByteArrayView target = line.sliced(first + 1, last - first - 1);
    const QByteArrayView version = line.sliced(last + 1);
    if (!isToken(method) || !target.startsWith('/') || target.contains(' '))
        return 400;
    if (!version.startsWith("HTTP/"))
        return 400;
    if (version != "HTTP/1.1" && version != "HTTP/1.0")
        return 505;
    // "/dlr?id=7" gives the path "/dlr" and the query "id=7"; only the first "?" splits, so later
    // ones stay in the query.
    const qsizetype question = target.indexOf('?');
    head->method = method.toByteArray();
    head->path = (question < 0 ? target : target.first(question)).toByteArray();
    head->query = question < 0 ? QByteArray() : target.sliced(question + 1).toByteArray();
    // Only the default for the version; a Connection header read later may turn it either way.
    head->keepAlive = version == "HTTP/1.1";
    return 0;
}

// One "Name: value" line into head; a status when it refuses the request.
int readHeader(QByteArrayView line, HttpHead *head, bool *lengthSeen, const HttpLimits &limits)
{
    const qsizetype colon = line.indexOf(':');
    // A line starting with a blank continues the last one (obsolete folding): refused, as RFC 9112 allows.
    if (colon <= 0 || !isToken(line.first(colon)))
        return 400;
    const QByteArray name = line.first(colon).toByteArray().toLower();
    const QByteArray value = line.sliced(colon + 1).trimmed().toByteArray();
    if (name == "transfer-encoding")
        return 413; // a body of unknown length: never read
    if (name == "content-length") {
        bool ok = false;
        const qint64 length = value.toLongLong(&ok);
        // toLongLong alone would take a sign such as "+5", so every character must be a digit.
        // Eighteen digits always fit a qint64. A repeated Content-Length passes only when it gives
        // the same number.
        const bool digits = !value.isEmpty() && value.size() <= 18
            && std::all_of(value.cbegin(), value.cend(), [](char ch) { return ch >= '0' && ch <= '9'; });
        if (!ok || !digits || (*lengthSeen && length != head->contentLength))
            return 400;
        if (length > limits.body)
            return 413;
        *lengthSeen = true;
        head->contentLength = length;
    } else if (name == "connection") {
        const QByteArray option = value.toLower();
        if (option == "close")
            head->keepAlive = false;
        else if (option == "keep-alive")
            head->keepAlive = true;
    }
    return 0;
}

} // namespace

HttpHeadRead readHttpHead(QByteArrayView bytes, const HttpLimits &limits)
{
    qsizetype next = 0;
    const std::optional<QByteArrayView> requestLine = lineAt(bytes, 0, &next);
    // Without an LF the line needs at least one byte more than has come, so at 4096 bytes it is
    // already over a limit of 4096 and waiting is pointless.
    if (!requestLine)
        return bytes.size() >= limits.requestLine ? refused(414) : HttpHeadRead{};
    if (next > limits.requestLine)
        return refused(414);
    HttpHead head;
    if (const int status = readRequestLine(*requestLine, &head))
        return refused(status);
    // The header limit counts from here, so a long request line takes nothing from it.
    const qsizetype headersFrom = next;
    bool lengthSeen = false;
    for (;;) {
        const qsizetype from = next;
        const std::optional<QByteArrayView> line = lineAt(bytes, from, &next);
        if (!line)
            return bytes.size() - headersFrom >= limits.headers ? refused(431) : HttpHeadRead{};
        // Checked again with the line whole, because one call may bring a large block in which
        // every LF is already present.
        if (next - headersFrom > limits.headers)
            return refused(431);
        if (line->isEmpty())
            break;
        if (const int status = readHeader(*line, &head, &lengthSeen, limits))
            return refused(status);
    }
    head.size = next;
    return {State::Complete, 0, head};
}

QByteArray httpReason(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 400:
        return "Bad Request";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 408:
        return "Request Timeout";
    case 413:
        return "Content Too Large";
    case 414:
        return "URI Too Long";
    case 431:
        return "Request Header Fields Too Large";
    case 503:
        return "Service Unavailable";
    case 505:
        return "HTTP Version Not Supported";
    }
    return "Error";
}

} // namespace server
