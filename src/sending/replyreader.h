// The gateway's reply: cutting the received text into lines and reading what each line says.
#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace sending {

enum class LineKind {
    Ignored,  // fewer than two characters
    Progress, // begins with "Co" or "Pr"
    Success,  // begins with "00"
    Failure,  // anything else
};

struct ReplyLine {
    LineKind kind = LineKind::Ignored;
    QString piece;                      // the line as received
    QString shown;                      // what the status panel shows
    std::optional<QString> creditsText; // success only: the credits as written, blanks included
    std::optional<qint32> credits;      // success only: the credits when they read as a number

    friend bool operator==(const ReplyLine &a, const ReplyLine &b)
    {
        return a.kind == b.kind && a.piece == b.piece && a.shown == b.shown && a.creditsText == b.creditsText
            && a.credits == b.credits;
    }
    friend bool operator!=(const ReplyLine &a, const ReplyLine &b) { return !(a == b); }
};

// Reads one line by its first two characters (exact case). Progress shows the whole line; success and
// failure show it from its 4th character. A success line's credits start at character 24 and end two
// characters before the first capital "C" at or after character 24; without such a "C", or with it at
// character 24 or 25, the line carries no credits.
[[nodiscard]] ReplyLine classifyLine(QStringView piece);

// Cuts the text of a reply into lines at each CR, whatever pieces the connection delivers it in.
// The LF of a CR LF is dropped, also when the CR ends one delivery and the LF starts the next; a lone
// LF elsewhere is part of its line. The text after the last CR waits for the rest of its line.
// A line that reaches maxLine characters (when above 0) is a line there; the rest starts the next.
class ReplyReader
{
public:
    explicit ReplyReader(qsizetype maxLine = 0)
        : m_maxLine(maxLine)
    {
    }

    // The lines this data completes, in order; may include empty lines (CR CR).
    [[nodiscard]] QStringList feed(QStringView data);
    // The waiting partial line, as a line of its own (none when nothing waits). For the gateway's
    // close or the end of the wait: a line end that arrives later still drops its LF.
    [[nodiscard]] QStringList flush();
    [[nodiscard]] bool hasPartial() const { return !m_partial.isEmpty(); }
    void reset();

private:
    void take(QStringView text, QStringList &lines);

    qsizetype m_maxLine = 0;
    QString m_partial;
    bool m_afterCr = false; // the last character taken was a CR, so a LF now belongs to it
};

} // namespace sending
