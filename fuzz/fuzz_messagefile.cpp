// Opening a message file: its lines, each ended by CR LF, exactly as the shared splitter reads them;
// what is opened opens the same again once saved; a saved box opens with one CR LF more.
//
// Input: flags byte, then the file's text.

#include "fuzzinput.h"

#include "common/textfile.h"
#include "files/messagefile.h"

namespace {

// True when every CR is the start of a CR LF.
bool onlyCrLfEnds(const QString &text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'\r' && (i + 1 == text.size() || text[i + 1] != u'\n'))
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
    FUZZ_CHECK(opened == common::joinValues(lines), where);
    FUZZ_CHECK(opened.isEmpty() == file.isEmpty(), where);
    FUZZ_CHECK(onlyCrLfEnds(opened), where);
    for (const QString &line : lines)
        FUZZ_CHECK(!line.contains(u'\r'), where() + "\nline " + fuzz::shown(line));

    // The box holds what was opened; saving and opening it again adds one empty line each time.
    const QString reopened = files::parseMessageFile(files::formatMessageFile(opened));
    FUZZ_CHECK(reopened == opened + QStringLiteral("\r\n"), where() + "\nreopened " + fuzz::shown(reopened));
    // Opened text is stable: its own lines are what it holds.
    FUZZ_CHECK(files::parseMessageFile(opened) == opened, where);

    if (onlyCrLfEnds(file)) {
        const QString saved = files::parseMessageFile(files::formatMessageFile(file));
        FUZZ_CHECK(saved == file + QStringLiteral("\r\n"),
                   where() + "\nsaved and opened " + fuzz::shown(saved));
    }
    return 0;
}
