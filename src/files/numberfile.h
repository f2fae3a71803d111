// Mobile number files: one number per line. Loading cleans each line down to the telephone number at
// its start; saving writes the numbers box as it is.
#pragma once

#include <QString>

namespace files {

// The number at the start of a line: every U+0020 removed, then the leading run of "0"-"9" and "+".
// Anything after the first other character is ignored, further digits included.
[[nodiscard]] QString cleanNumber(QStringView line);

// What a load puts in the numbers box: each number followed by CR LF, and how many there are.
struct NumberList {
    QString text;
    qint32 count = 0;

    friend bool operator==(const NumberList &a, const NumberList &b) { return a.count == b.count && a.text == b.text; }
    friend bool operator!=(const NumberList &a, const NumberList &b) { return !(a == b); }
};

// Reads a file's text line by line (a line ends at CR LF, a lone CR or a lone LF; the last line may
// lack an end), cleans every line and keeps those of 2 or more characters, in file order.
[[nodiscard]] NumberList parseNumberFile(QStringView fileText);

// The file a save writes: the box's text unchanged, followed by CR LF.
[[nodiscard]] QString formatNumberFile(QStringView mobilesBox);

} // namespace files
