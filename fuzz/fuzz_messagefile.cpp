// Opening a message file: its lines joined by CR LF, exactly as the shared splitter reads them, with
// no line end after the last line; a message saved and opened again is the same message.
//
// Input: flags byte, then the file's text.

#include "fuzzinput.h"

#include "common/textfile.h"
#include "files/messagefile.h"

namespace {

// True when every CR is the start of a CR LF and every LF follows a CR.
bool onlyCrLfEnds(const QString &text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'\r' && (i + 1 == text.size() || text[i + 1] != u'\n'))
            return false;
        if (text[i] == u'\n' && (i == 0 || text[i - 1] != u'\r'))
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const fuzz::Input in = fuzz::readInput(data, size);
    const QString &file = in.text;
    const QString opened = files::parseMessageFile(file);
    const auto where = [&] { return "file " + fuzz::shown(file) + "\nopened " + fuzz::shown(opened); };

    const QStringList lines = common::splitLines(file);
    FUZZ_CHECK(opened == lines.join(QStringLiteral("\r\n")), where);
    FUZZ_CHECK(onlyCrLfEnds(opened), where);
    FUZZ_CHECK(opened.size() <= 2 * file.size(), where); // a lone CR or LF becomes CR LF
    for (const QString &line : lines)
        FUZZ_CHECK(!line.contains(u'\r') && !line.contains(u'\n'), where() + "\nline " + fuzz::shown(line));

    // The box holds what was opened; saving and opening it again gives it back unchanged.
    const QString reopened = files::parseMessageFile(files::formatMessageFile(opened));
    FUZZ_CHECK(reopened == opened, where() + "\nreopened " + fuzz::shown(reopened));

    // Any box whose line breaks are CR LF, as typing makes them, survives a save and an open.
    if (onlyCrLfEnds(file)) {
        const QString saved = files::parseMessageFile(files::formatMessageFile(file));
        FUZZ_CHECK(saved == file, where() + "\nsaved and opened " + fuzz::shown(saved));
    }
    return 0;
}
