// The delivery-report listener's request head reader: whatever arrives, it never asks for more than
// its limits allow, a whole head lies within them, and more bytes after a whole head change nothing.
//
// Input: the bytes a client sent, as the listener buffers them.

#include "fuzzinput.h"

#include "kannel/httprequest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    using namespace server;
    using State = HttpHeadRead::State;
    // Small limits, so the fuzzer reaches every refusal with short inputs.
    const HttpLimits limits{64, 128, 32};
    const QByteArrayView bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const HttpHeadRead read = readHttpHead(bytes, limits);
    const auto where = [&] { return "bytes " + bytes.toByteArray().toHex(); };
    switch (read.state) {
    case State::Incomplete:
        FUZZ_CHECK(bytes.size() < limits.requestLine + limits.headers, where);
        FUZZ_CHECK(read.status == 0, where);
        break;
    case State::Refused:
        FUZZ_CHECK(QList<int>({400, 413, 414, 431, 505}).contains(read.status), where);
        break;
    case State::Complete:
        FUZZ_CHECK(read.head.size <= bytes.size(), where);
        FUZZ_CHECK(read.head.size <= limits.requestLine + limits.headers, where);
        FUZZ_CHECK(read.head.contentLength >= 0 && read.head.contentLength <= limits.body, where);
        FUZZ_CHECK(read.head.path.startsWith('/'), where);
        FUZZ_CHECK(!read.head.method.isEmpty(), where);
        FUZZ_CHECK(bytes.at(read.head.size - 1) == '\n', where);
        break;
    }
    // More bytes after a whole head, or after a refusal, never change the answer.
    if (read.state != State::Incomplete) {
        const QByteArray more = bytes.toByteArray() + "GET / HTTP/1.1\r\nX: y\r\n\r\n";
        FUZZ_CHECK(readHttpHead(more, limits) == read, where);
    }
    return 0;
}
