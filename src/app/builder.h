// Builds a window's controls from its table of design values.
#pragma once

#include "layout.h"

#include <QHash>
#include <QIcon>
#include <QString>

class QWidget;

namespace layout {

// Creates every control of the window inside client (the window's client area), named, placed,
// coloured and with its font, caption and tooltip, sets the client area's colour and chains the
// focus in tab order. Returns the controls by name.
QHash<QString, QWidget *> build(const Window &window, QWidget *client);

} // namespace layout

// The icon both windows show.
[[nodiscard]] QIcon windowIconImage();
