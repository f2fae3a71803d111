#include "textbox.h"

#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QTextBlock>
#include <QTextCursor>

namespace {

constexpr QChar lineSeparator(QChar::LineSeparator);

// Display text: a CR LF is a paragraph break; a lone CR or LF is a line break inside the paragraph,
// so it is still shown as a break and not mistaken for CR LF when the text is read back.
QString toDisplay(const QString &text)
{
    QString out;
    out.reserve(text.size());
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar ch = text[i];
        if (ch == u'\r' && i + 1 < n && text[i + 1] == u'\n') {
            out += u'\n';
            ++i;
        } else if (ch == u'\r' || ch == u'\n') {
            out += lineSeparator;
        } else {
            out += ch;
        }
    }
    return out;
}

// Pasted or typed text in the box's terms: every kind of line end becomes a paragraph break.
QString normalisedInput(const QString &text)
{
    QString out = text;
    out.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    out.replace(u'\r', u'\n');
    out.replace(lineSeparator, u'\n');
    out.replace(QChar(QChar::ParagraphSeparator), u'\n');
    return out;
}

// Word wrapping lays out a line in time that grows with the square of its longest word, so a
// file of one 10 MB word would hang the window. Beyond this run of characters without a blank or a
// line end, the box wraps anywhere instead (no box is this wide).
constexpr qsizetype longestWordWrapped = 2000;

bool hasLongWord(QStringView text)
{
    qsizetype run = 0;
    for (const QChar ch : text) {
        if (ch == u' ' || ch == u'\r' || ch == u'\n' || ch == lineSeparator || ch == QChar(QChar::ParagraphSeparator))
            run = 0;
        else if (++run > longestWordWrapped)
            return true;
    }
    return false;
}

// Length in the program's terms of display text: a paragraph break is CR LF, two units.
qsizetype modelLength(QStringView display)
{
    return display.size() + display.count(u'\n') + display.count(QChar(QChar::ParagraphSeparator));
}

} // namespace

TextBox::TextBox(QWidget *parent)
    : QPlainTextEdit(parent)
{
    setTabChangesFocus(true);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    connect(document(), &QTextDocument::contentsChanged, this, &TextBox::onUserEdit);
}

void TextBox::setText(const QString &text)
{
    const QString limited = m_maxLength > 0 && text.size() > m_maxLength ? text.left(m_maxLength) : text;
    if (limited == m_text)
        return;
    m_text = limited;
    showText();
    emit changed();
}

void TextBox::setMaxLength(int length)
{
    m_maxLength = qMax(0, length);
    if (m_maxLength > 0 && m_text.size() > m_maxLength)
        setText(m_text.left(m_maxLength));
}

void TextBox::showText()
{
    m_showing = true;
    document()->clear(); // so a change of wrapping lays out nothing old
    fitWrapMode(m_text, true);
    setPlainText(toDisplay(m_text));
    m_showing = false;
}

void TextBox::fitWrapMode(QStringView text, bool mayWrapAtWords)
{
    const bool longWord = hasLongWord(text);
    if (longWord && wordWrapMode() != QTextOption::WrapAnywhere)
        setWordWrapMode(QTextOption::WrapAnywhere);
    else if (!longWord && mayWrapAtWords && wordWrapMode() != QTextOption::WrapAtWordBoundaryOrAnywhere)
        setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
}

void TextBox::surroundText(const QString &before, const QString &after)
{
    // A CR and a LF that meet across a joint make one CR LF, shown differently from their halves;
    // that case, and a limit to keep, take the plain way.
    const auto first = [](QStringView a, QStringView b) {
        return !a.isEmpty() ? a.front() : !b.isEmpty() ? b.front() : QChar();
    };
    const auto last = [](QStringView a, QStringView b) {
        return !b.isEmpty() ? b.back() : !a.isEmpty() ? a.back() : QChar();
    };
    const bool pairAtStart = before.endsWith(u'\r') && first(m_text, after) == u'\n';
    const bool pairAtEnd = after.startsWith(u'\n') && last(before, m_text) == u'\r';
    if (m_maxLength > 0 || pairAtStart || pairAtEnd) {
        setText(before + m_text + after);
        return;
    }
    if (before.isEmpty() && after.isEmpty())
        return;
    m_showing = true;
    fitWrapMode(before, false);
    fitWrapMode(after, false);
    const bool undo = isUndoRedoEnabled();
    setUndoRedoEnabled(false); // a log needs no undo history of its own
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::Start);
    cursor.insertText(toDisplay(before));
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(toDisplay(after));
    setUndoRedoEnabled(undo);
    m_showing = false;
    m_text.prepend(before);
    m_text.append(after);
    emit changed();
}

void TextBox::replaceParagraphs(int first, int count, const QString &text)
{
    QTextDocument *doc = document();
    if (first < 0 || count < 0 || first + count >= doc->blockCount())
        return;
    const QTextBlock from = doc->findBlockByNumber(first);
    const QTextBlock to = doc->findBlockByNumber(first + count);
    // Every paragraph break before a paragraph is a CR LF, two characters of the text and one of the
    // display; every other character is one of each.
    const qsizetype textFrom = from.position() + first;
    const qsizetype textTo = to.position() + first + count;
    m_showing = true;
    fitWrapMode(text, false);
    const bool undo = isUndoRedoEnabled();
    setUndoRedoEnabled(false);
    QTextCursor cursor(doc);
    cursor.setPosition(from.position());
    cursor.setPosition(to.position(), QTextCursor::KeepAnchor);
    if (text.isEmpty())
        cursor.removeSelectedText();
    else
        cursor.insertText(toDisplay(text));
    setUndoRedoEnabled(undo);
    m_showing = false;
    m_text.replace(textFrom, textTo - textFrom, text);
    emit changed();
}

void TextBox::chopLineEnds(int count)
{
    int pairs = 0;
    while (pairs < count && m_text.size() >= 2 * (pairs + 1) && m_text[m_text.size() - 2 * pairs - 1] == u'\n'
           && m_text[m_text.size() - 2 * pairs - 2] == u'\r')
        ++pairs;
    if (pairs == 0)
        return;
    m_showing = true;
    const bool undo = isUndoRedoEnabled();
    setUndoRedoEnabled(false);
    // Each CR LF is one paragraph break of the display. Set at once: a cursor moved character by
    // character lays out every paragraph it passes.
    QTextCursor cursor(document());
    const int end = document()->characterCount() - 1;
    cursor.setPosition(end - pairs);
    cursor.setPosition(end, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    setUndoRedoEnabled(undo);
    m_showing = false;
    m_text.chop(2 * pairs);
    emit changed();
}

void TextBox::onUserEdit()
{
    if (m_showing)
        return;
    // Paragraphs are joined by CR LF; a line break inside a paragraph is the lone CR or LF it came from
    // (shown that way by toDisplay) and is read back as LF.
    QString text;
    text.reserve(m_text.size() + 16);
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
        if (block != document()->begin())
            text += QStringLiteral("\r\n");
        QString line = block.text();
        line.replace(lineSeparator, u'\n');
        text += line;
    }
    if (m_maxLength > 0 && text.size() > m_maxLength) {
        // A way of editing that the limits below do not cover (undo, drag and drop): cut the end.
        m_text.clear();
        setText(text.left(m_maxLength));
        moveCursor(QTextCursor::End);
        return;
    }
    if (text == m_text)
        return;
    m_text = std::move(text);
    fitWrapMode(m_text, false);
    emit changed();
}

qsizetype TextBox::roomFor() const
{
    if (m_maxLength == 0)
        return std::numeric_limits<qsizetype>::max();
    const QString selected = textCursor().selectedText(); // paragraph breaks as U+2029
    return m_maxLength - (m_text.size() - modelLength(selected));
}

void TextBox::insertLimited(QString displayText)
{
    fitWrapMode(displayText, false);
    qsizetype room = roomFor();
    qsizetype keep = 0;
    for (; keep < displayText.size(); ++keep) {
        const qsizetype cost = displayText[keep] == u'\n' ? 2 : 1;
        if (cost > room)
            break;
        room -= cost;
    }
    // Never leave half of a surrogate pair.
    if (keep > 0 && keep < displayText.size() && displayText[keep - 1].isHighSurrogate())
        --keep;
    displayText.truncate(keep);
    if (!displayText.isEmpty() || textCursor().hasSelection())
        insertPlainText(displayText);
}

void TextBox::keyPressEvent(QKeyEvent *event)
{
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (enter) {
        // Shift+Enter would make a soft line break; every typed break is a CR LF.
        insertLimited(QStringLiteral("\n"));
        event->accept();
        return;
    }
    const QString typed = event->text();
    const bool printable
        = !typed.isEmpty() && typed.at(0).isPrint() && !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier));
    if (printable) {
        insertLimited(typed);
        event->accept();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

void TextBox::inputMethodEvent(QInputMethodEvent *event)
{
    if (m_maxLength > 0 && !event->commitString().isEmpty()) {
        const QString commit = normalisedInput(event->commitString());
        QInputMethodEvent limited(event->preeditString(), event->attributes());
        QPlainTextEdit::inputMethodEvent(&limited);
        insertLimited(commit);
        event->accept();
        return;
    }
    QPlainTextEdit::inputMethodEvent(event);
}

void TextBox::insertFromMimeData(const QMimeData *source)
{
    if (source && source->hasText())
        insertLimited(normalisedInput(source->text()));
}
