/*
 * Reads an answer as a state machine: feed() appends to m_pending and calls step() until the bytes
 * run out or the state leaves Reading. m_part names what is expected next, and each part's handler
 * consumes its bytes and picks the following part: status line, headers, then a body that is
 * counted, chunked or open-ended. Handlers return true when another step may make progress. done()
 * and fail() are the two ways out of Reading, and neither is ever undone, so one object reads one
 * answer.
 */
#include "httpresponse.h"

namespace server {
namespace {

bool sameName(QByteArrayView a, QByteArrayView b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// Whether a comma-separated header value holds `token` (any case).
bool holdsToken(QByteArrayView value, QByteArrayView token)
{
    // Each pass cuts off the part before the comma: "Keep-Alive, close" is tested as "Keep-Alive"
    // and then as "close", with the blank trimmed.
    while (!value.isEmpty()) {
        const qsizetype comma = value.indexOf(',');
        const QByteArrayView part = comma < 0 ? value : value.first(comma);
        if (sameName(part.trimmed(), token))
            return true;
        value = comma < 0 ? QByteArrayView() : value.sliced(comma + 1);
    }
    return false;
}

// Digits only, at most `limit`; -1 for anything else.
qint64 decimal(QByteArrayView text, qint64 limit)
{
    if (text.isEmpty())
        return -1;
    qint64 value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return -1;
        value = value * 10 + (c - '0');
        // Checking after each digit keeps value at or below the limit before the next
        // multiplication, so a long run of digits stops early instead of overflowing.
        if (value > limit)
            return -1;
    }
    return value;
}

} // namespace

HttpResponseReader::State HttpResponseReader::feed(QByteArrayView bytes)
{
    if (m_state == State::Done && !bytes.isEmpty())
        m_keepAlive = false; // bytes nobody asked for
    // Once the answer is done or has failed, later bytes change neither the body nor the error.
    if (m_state != State::Reading || bytes.isEmpty())
        return m_state;
    m_started = true;
    m_pending.append(bytes);
    while (m_state == State::Reading && step()) { }
    return m_state;
}

HttpResponseReader::State HttpResponseReader::closed()
{
    if (m_state != State::Reading)
        return m_state;
    // An answer with neither a length nor chunks has no other end mark, so the close completes it,
    // even with an empty body.
    if (m_part == Part::Body && m_length < 0 && !m_chunked)
        return done();
    return fail(m_started ? QStringLiteral("the connection closed in the middle of the answer")
                          : QStringLiteral("the connection closed without an answer"));
}

// Parses what the pending bytes allow; false when it needs more of them.
bool HttpResponseReader::step()
{
    QByteArrayView line;
    switch (m_part) {
    case Part::StatusLine:
        return takeLine(&line) && statusLine(line);
    case Part::Headers:
        if (!takeLine(&line))
            return false;
        return line.isEmpty() ? headersDone() : header(line);
    case Part::Body:
        if (m_pending.isEmpty())
            return false;
        // Without a Content-Length everything pending belongs to the body; otherwise at most
        // m_left bytes do, and what lies beyond them stays pending for done() to notice.
        takeBody(m_length < 0 ? m_pending.size() : m_left);
        if (m_state == State::Reading && m_length >= 0 && m_left == 0)
            done();
        return m_state == State::Reading && !m_pending.isEmpty();
    case Part::ChunkSize:
        return takeLine(&line) && chunkSize(line);
    case Part::ChunkData:
        if (m_pending.isEmpty())
            return false;
        // A chunk may arrive in pieces: m_left keeps the rest, and the part changes only when it
        // reaches 0.
        takeBody(m_left);
        if (m_left == 0)
            m_part = Part::ChunkEnd;
        return m_state == State::Reading;
    case Part::ChunkEnd:
        if (!takeLine(&line))
            return false;
        // The line end after a chunk's data is not counted in its size, so exactly an empty line
        // must stand here.
        if (!line.isEmpty()) {
            fail(QStringLiteral("a chunk of the answer is longer than it said"));
            return false;
        }
        m_part = Part::ChunkSize;
        return true;
    case Part::Trailers:
        if (!takeLine(&line))
            return false;
        if (line.isEmpty())
            done();
        return m_state == State::Reading;
    }
    return false;
}

// The next line of the head (or of the chunk framing) without its line end; false until it is whole.
bool HttpResponseReader::takeLine(QByteArrayView *line)
{
    const qsizetype end = m_pending.indexOf('\n');
    if (end < 0) {
        // The limit is tested on unfinished lines too, or a line that never ends would grow
        // m_pending without bound.
        if (m_headerBytes + m_pending.size() > maxHeaderBytes)
            fail(QStringLiteral("the head of the answer is too long"));
        return false;
    }
    // Never reset, so interim answers, headers, chunk size lines and trailers all share the one 64
    // KiB allowance.
    m_headerBytes += end + 1;
    if (m_headerBytes > maxHeaderBytes) {
        fail(QStringLiteral("the head of the answer is too long"));
        return false;
    }
    // Copied before the bytes are removed from m_pending. The view handed out points into m_line
    // and is good only until the next takeLine().
    m_line = m_pending.first(end);
    if (m_line.endsWith('\r'))
        m_line.chop(1);
    m_pending.remove(0, end + 1);
    *line = m_line;
    return true;
}

void HttpResponseReader::takeBody(qsizetype wanted)
{
    const qsizetype n = qMin(wanted, m_pending.size());
    // Tested before appending, so m_body never exceeds the limit, even for a body that runs to the
    // close.
    if (m_body.size() + n > maxBodyBytes) {
        fail(QStringLiteral("the answer is longer than %1 bytes").arg(maxBodyBytes));
        return;
    }
    m_body.append(m_pending.first(n));
    m_pending.remove(0, n);
    m_left -= n;
}

bool HttpResponseReader::statusLine(QByteArrayView line)
{
    // "HTTP/1.1 202 Accepted": the version, a space, three digits, and a reason that may be empty.
    if (line.size() < 12 || !line.startsWith("HTTP/1.") || line[7] < '0' || line[7] > '9' || line[8] != ' '
        || (line.size() > 12 && line[12] != ' ')) {
        fail(QStringLiteral("the answer is not HTTP/1"));
        return false;
    }
    const qint64 status = decimal(line.sliced(9, 3), 999);
    // Also catches the -1 that decimal() gives when the three characters are not all digits.
    if (status < 100) {
        fail(QStringLiteral("the answer is not HTTP/1"));
        return false;
    }
    m_status = int(status);
    m_http10 = line[7] == '0';
    // Set afresh for each status line, along with the chunked flag and the length, so that headers
    // of an interim answer do not leak into the real one.
    m_keepAlive = !m_http10;
    m_chunked = false;
    m_length = -1;
    m_part = Part::Headers;
    return true;
}

bool HttpResponseReader::header(QByteArrayView line)
{
    const qsizetype colon = line.indexOf(':');
    // A leading blank would continue the previous header line; such folding is refused.
    if (colon <= 0 || line.front() == ' ' || line.front() == '\t') {
        fail(QStringLiteral("a header line of the answer is malformed"));
        return false;
    }
    const QByteArrayView name = line.first(colon);
    const QByteArrayView value = line.sliced(colon + 1).trimmed();
    if (sameName(name, "Content-Length")) {
        const qint64 length = decimal(value, maxBodyBytes);
        // A length given twice is accepted only when both agree; -1 in m_length means none has
        // come yet.
        if (length < 0 || (m_length >= 0 && m_length != length)) {
            fail(QStringLiteral("the answer's length is missing, wrong or too large"));
            return false;
        }
        m_length = length;
    } else if (sameName(name, "Transfer-Encoding")) {
        // Only plain chunks can be read here; "chunked" must be the last coding.
        if (!sameName(value, "chunked")) {
            fail(QStringLiteral("the answer comes in a coding the gateway cannot read"));
            return false;
        }
        m_chunked = true;
    } else if (sameName(name, "Connection")) {
        if (holdsToken(value, "close"))
            m_keepAlive = false;
        else if (m_http10 && holdsToken(value, "keep-alive"))
            m_keepAlive = true;
    }
    return true;
}

bool HttpResponseReader::headersDone()
{
    if (m_status < 200) {
        if (m_status == 101) {
            fail(QStringLiteral("the server switched protocols"));
            return false;
        }
        // An interim answer ("100 Continue"): the real one follows.
        m_part = Part::StatusLine;
        return true;
    }
    // These statuses never have a body, whatever length the headers gave, so waiting for one would
    // hang.
    if (m_status == 204 || m_status == 304) {
        done();
        return false;
    }
    // Tested before the length, so chunked framing wins when both headers are present.
    if (m_chunked) {
        m_part = Part::ChunkSize;
        return true;
    }
    m_part = Part::Body;
    if (m_length < 0) {
        m_keepAlive = false; // the body runs to the close
        return true;
    }
    m_left = m_length;
    if (m_left == 0) {
        done();
        return false;
    }
    return true;
}

bool HttpResponseReader::chunkSize(QByteArrayView line)
{
    // Anything after ";" is a chunk extension and is ignored.
    const qsizetype semicolon = line.indexOf(';');
    const QByteArrayView digits = (semicolon < 0 ? line : line.first(semicolon)).trimmed();
    qint64 size = digits.isEmpty() ? -1 : 0;
    for (const char c : digits) {
        const int digit = c >= '0' && c <= '9' ? c - '0'
            : c >= 'a' && c <= 'f'             ? c - 'a' + 10
            : c >= 'A' && c <= 'F'             ? c - 'A' + 10
                                               : -1;
        // The size is tested before it is multiplied, so it cannot overflow. "1A" goes from 1 to 1
        // * 16 + 10 = 26.
        if (digit < 0 || size > maxBodyBytes) {
            size = -1;
            break;
        }
        size = size * 16 + digit;
    }
    if (size < 0 || m_body.size() + size > maxBodyBytes) {
        fail(QStringLiteral("a chunk of the answer is malformed or too large"));
        return false;
    }
    m_left = size;
    // A chunk of size 0 ends the body; trailer lines are then read and dropped up to an empty one.
    m_part = size == 0 ? Part::Trailers : Part::ChunkData;
    return true;
}

HttpResponseReader::State HttpResponseReader::fail(const QString &why)
{
    m_state = State::Failed;
    m_error = why;
    m_keepAlive = false;
    // Dropping the pending bytes frees the buffer; the body read so far stays.
    m_pending.clear();
    return m_state;
}

HttpResponseReader::State HttpResponseReader::done()
{
    m_state = State::Done;
    // Bytes nobody asked for: the connection cannot be trusted with the next request.
    if (!m_pending.isEmpty())
        m_keepAlive = false;
    m_pending.clear();
    return m_state;
}

} // namespace server
