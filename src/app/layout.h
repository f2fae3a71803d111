// The design values of the two windows, as one table each: the windows are built from them and the
// layout test checks the built windows against them. Positions and sizes are in twips (15 a pixel).
#pragma once

#include <QColor>
#include <QFont>
#include <QString>

#include <optional>
#include <vector>

namespace layout {

inline constexpr int twipsPerPixel = 15;
[[nodiscard]] constexpr int pixels(int twips)
{
    return twips / twipsPerPixel;
}

enum class Kind { PictureBox, Frame, Label, TextBox, MultiLineTextBox, PasswordBox, CheckBox, CommandButton };
enum class Font { Default, Tahoma825, Tahoma975Bold };

struct Control {
    const char *name;
    Kind kind;
    const char *container; // "" for the window's client area
    int left, top, width, height;
    int tabIndex;
    const char *caption;
    std::optional<QRgb> background;
    std::optional<QRgb> foreground;
    Font font;
    const char *toolTip;
    int maxLength;           // 0: no limit
    Qt::Alignment alignment; // labels
    bool wordWrap;           // labels
};

struct Window {
    const char *title;
    int clientWidth, clientHeight; // twips
    QRgb background;
    std::vector<Control> controls;
};

[[nodiscard]] const Window &mainWindow();
[[nodiscard]] const Window &settingsDialog();

// The text of the information notice under the message controls.
[[nodiscard]] QString informationNotice();

// Tahoma where the system has it (Debian's fonts-wine keeps it outside fontconfig's folders).
[[nodiscard]] QFont font(Font font);

// The controls that take the focus, in the order Tab moves through them.
[[nodiscard]] std::vector<const Control *> focusOrder(const Window &window);

} // namespace layout
