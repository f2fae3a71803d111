// The multi-line text box of the main window. Its text is read and set with CR LF line breaks, a
// lone CR or LF survives being set and read back, its maximum length counts UTF-16 code units (a
// CR LF as two) and holds for typing, pasting and assignment, and Tab moves the focus on.
#pragma once

#include <QPlainTextEdit>

class TextBox : public QPlainTextEdit
{
    Q_OBJECT

public:
    explicit TextBox(QWidget *parent = nullptr);

    [[nodiscard]] QString text() const { return m_text; }
    // Text beyond the maximum length is cut off. Emits changed() only when the text differs.
    void setText(const QString &text);

    // The same as setText(before + text() + after), but only the new parts are laid out, so a long
    // log grows at the cost of its new lines.
    void surroundText(const QString &before, const QString &after);
    // Replaces paragraphs first to first + count - 1, each with the CR LF that ends it, by text (empty,
    // or ending in CR LF). Only those paragraphs are laid out again. Nothing happens when the box
    // holds no line break after the last of them.
    void replaceParagraphs(int first, int count, const QString &text);
    // Removes up to count CR LF pairs from the very end of the text.
    void chopLineEnds(int count);

    // 0 means no limit.
    [[nodiscard]] int maxLength() const { return m_maxLength; }
    void setMaxLength(int length);

signals:
    // The text really changed, by the user or by the program.
    void changed();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void inputMethodEvent(QInputMethodEvent *event) override;
    void insertFromMimeData(const QMimeData *source) override;

private:
    void onUserEdit();
    void showText();
    [[nodiscard]] qsizetype roomFor() const;
    void insertLimited(QString displayText);
    void fitWrapMode(QStringView text, bool mayWrapAtWords);

    QString m_text; // the box's text as the program sees it
    int m_maxLength = 0;
    bool m_showing = false;
};
