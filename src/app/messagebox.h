// The program's message boxes: plain, no icon, OK only (or Yes and No for a question).
#pragma once

#include <QString>

class QWidget;

namespace app {

// The title of message boxes that name none of their own.
[[nodiscard]] QString applicationTitle();

// Waits until the user closes the box. An empty title shows the application title.
void showMessage(QWidget *parent, const QString &text, const QString &title = {});

enum class DefaultAnswer { Yes, No };

// Yes and No, Yes the default unless told otherwise; true when the user answered Yes.
[[nodiscard]] bool askYesNo(QWidget *parent, const QString &text, const QString &title,
                            DefaultAnswer defaultAnswer = DefaultAnswer::Yes);

} // namespace app
