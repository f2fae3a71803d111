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
    setPlainText(toDisplay(m_text));
    m_showing = false;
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
    const bool printable = !typed.isEmpty() && typed.at(0).isPrint()
        && !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier));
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
