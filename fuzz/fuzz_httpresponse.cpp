// The HTTP response reader that takes Kannel's answers: whatever the bytes and wherever the network
// cuts them, the reader ends in the same state with the same status and body, never holds more than
// its limits, and a complete answer written back plainly reads as the same answer.
//
// Input: byte 0 is the size of the pieces the rest arrives in (0: all at once); bit 0 of byte 1 says
// whether the server then closes the connection; the rest is what the server sent.

#include "fuzzinput.h"

#include "kannel/httpresponse.h"

namespace {

using namespace server;
using State = HttpResponseReader::State;

HttpResponseReader readAll(QByteArrayView bytes, qsizetype piece, bool closed)
{
    HttpResponseReader reader;
    if (piece <= 0)
        piece = qMax<qsizetype>(1, bytes.size());
    for (qsizetype at = 0; at < bytes.size(); at += piece)
        reader.feed(bytes.sliced(at, qMin(piece, bytes.size() - at)));
    if (closed)
        reader.closed();
    return reader;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 2)
        return 0;
    const qsizetype piece = data[0];
    const bool closed = (data[1] & 1) != 0;
    const QByteArrayView bytes(reinterpret_cast<const char *>(data + 2), qsizetype(size - 2));
    const HttpResponseReader whole = readAll(bytes, 0, closed);
    const HttpResponseReader cut = readAll(bytes, piece, closed);
    const auto where = [&] {
        return "bytes " + bytes.toByteArray().toHex() + "\npiece " + QByteArray::number(piece) + " closed "
            + QByteArray::number(closed) + "\nstate " + QByteArray::number(int(whole.state())) + "/"
            + QByteArray::number(int(cut.state())) + " status " + QByteArray::number(whole.status()) + "/"
            + QByteArray::number(cut.status()) + "\nerror " + whole.error().toUtf8() + "/" + cut.error().toUtf8();
    };
    FUZZ_CHECK(whole.state() == cut.state(), where);
    FUZZ_CHECK(whole.status() == cut.status(), where);
    FUZZ_CHECK(whole.body() == cut.body(), where);
    FUZZ_CHECK(whole.keepAlive() == cut.keepAlive(), where);
    FUZZ_CHECK(whole.error() == cut.error(), where);
    FUZZ_CHECK(whole.body().size() <= HttpResponseReader::maxBodyBytes, where);
    FUZZ_CHECK(whole.error().isEmpty() == (whole.state() != State::Failed), where);
    if (whole.state() == State::Failed)
        FUZZ_CHECK(!whole.keepAlive(), where);
    if (closed)
        FUZZ_CHECK(whole.state() != State::Reading, where);
    if (whole.state() != State::Done)
        return 0;
    FUZZ_CHECK(whole.status() >= 200 && whole.status() <= 999, where);

    const QByteArray plain = "HTTP/1.1 " + QByteArray::number(whole.status())
        + " X\r\nContent-Length: " + QByteArray::number(whole.body().size()) + "\r\n\r\n" + whole.body();
    const HttpResponseReader again = readAll(plain, 0, false);
    const bool bodiless = whole.status() == 204 || whole.status() == 304;
    FUZZ_CHECK(again.state() == State::Done && again.status() == whole.status() && again.keepAlive()
                   && again.body() == (bodiless ? QByteArray() : whole.body()),
               [&] { return where() + "\nagain " + plain.toHex(); });
    return 0;
}
