// Text from outside (a client's sender, message or account name) as an operator's terminal or log may
// show it: nothing in it can move the cursor, set the terminal's title or fake a line of its own.
#pragma once

#include <QString>
#include <QStringView>

namespace common {

// Control characters written out: \n, \r, \t, \e (escape), \\ for a backslash, \xHH for any other
// C0 or C1 control and DEL, \u{HHHH} for invisible format characters (direction overrides, zero
// widths), line and paragraph separators and lone surrogates. Everything else as it is.
[[nodiscard]] QString escapeControls(QStringView text);

} // namespace common
