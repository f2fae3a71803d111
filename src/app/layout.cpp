/*
 * Supplies the fixed design data from which the two windows are built, together with the fonts,
 * the notice text and the Tab order that go with it. Each window is a static table, built on the
 * first call and handed out by reference, so callers share one copy that lasts until the program
 * ends. The rows refer to their container and font by name or kind; font() turns the kind into a
 * real font, and focusOrder() derives the Tab order from the same rows. Fonts can be asked for
 * only once the QApplication exists.
 */
#include "layout.h"

#include "sending/sendinput.h"

#include <QApplication>
#include <QFile>
#include <QFontDatabase>

#include <algorithm>

namespace layout {
namespace {

constexpr QRgb lightBlue = qRgb(192, 192, 255);
constexpr QRgb pink = qRgb(255, 192, 255);
constexpr QRgb lightGreen = qRgb(192, 255, 192);
constexpr QRgb cyan = qRgb(192, 255, 255);
constexpr QRgb paleYellow = qRgb(255, 255, 192);
constexpr QRgb lightGrey = qRgb(224, 224, 224);
constexpr QRgb black = qRgb(0, 0, 0);
// Leaves a colour of a row unset. That differs from black, which is a colour like the others and
// is set as such.
constexpr auto none = std::nullopt;
constexpr Qt::Alignment topLeft = Qt::AlignLeft | Qt::AlignTop;
constexpr Qt::Alignment topRight = Qt::AlignRight | Qt::AlignTop;
constexpr Qt::Alignment topCentre = Qt::AlignHCenter | Qt::AlignTop;

using K = Kind;
using F = Font;

} // namespace

// Positions count from the container named in the row, or from the client area when that is empty:
// txtStatus at top 4440 with height 975 ends at 5415, inside the 5535 of Frame1. In pixels the
// client area is 10680 / 15 = 712 by 8385 / 15 = 559. Frame2 reaches 7200 + 4095 = 11295, past the
// right edge. Rows need not follow the Tab order, but each tab number is used once, which keeps
// focusOrder unambiguous.
const Window &mainWindow()
{
    // The limit of a text message, as the counter starts and as the tooltip tells it.
    static const QByteArray messageLimit = QByteArray::number(sending::textMessageLimit);
    // The rows keep bare char pointers into this text and into messageLimit, so both must be
    // static like the table; a local array would leave the pointers dangling after the first call.
    // Both must also be defined above the table and never changed, since a change could move their
    // data.
    static const QByteArray messageTipText
        = "A text message must be a maximum of " + messageLimit + " characters, but a ringtone can be longer";
    const char *const messageTip = messageTipText.constData();
    // The layout tables, one control a line, line up by hand.
    // clang-format off
    static const Window window{
        " Velmora - Version 2.00", 10680, 8385, lightBlue,
        {
            // name, kind, container, left, top, width, height, tab, caption, background, foreground, font, tooltip, max length, alignment, wrap
            { "Picture1", K::PictureBox, "", 120, 120, 6855, 1815, 7, "", none, none, F::Default, "", 0, topLeft, false },
            { "Frame1", K::Frame, "", 0, 2040, 7215, 5535, 15, "", lightBlue, none, F::Default, "", 0, topLeft, false },
            { "Frame2", K::Frame, "", 7200, 0, 4095, 8415, 22, "", lightBlue, none, F::Default, "", 0, topLeft, false },
            { "Label2", K::Label, "", 465, 7680, 6015, 615, 13, "", lightBlue, none, F::Tahoma825, "", 0, topCentre, true },

            { "lblMobileNumbers", K::Label, "Frame2", 360, 120, 2655, 255, 25, "Mobile Numbers:", lightBlue, black, F::Tahoma825,
              "Enter the mobile numbers you wish to send the message to.", 0, topLeft, false },
            { "txtMobiles", K::MultiLineTextBox, "Frame2", 360, 360, 2895, 7215, 23, "", paleYellow, none, F::Default, "", 0, topLeft, false },
            { "cmd", K::CommandButton, "Frame2", 360, 7680, 2895, 375, 24, "Load telephone numbers from a file", pink, none, F::Tahoma825, "", 0, topLeft, false },

            { "lblMessage", K::Label, "Frame1", 4200, 120, 1095, 255, 11, "Message:", lightBlue, black, F::Tahoma825, messageTip, 0, topLeft, false },
            { "lblChars", K::Label, "Frame1", 5400, 120, 1215, 255, 18, "characters left", lightBlue, black, F::Tahoma825, messageTip, 0, topRight, false },
            { "lblCharsLeft", K::Label, "Frame1", 6600, 120, 375, 255, 19, messageLimit.constData(), lightBlue, black, F::Tahoma825, messageTip, 0, topRight, false },
            { "lblUserName", K::Label, "Frame1", 240, 240, 1335, 255, 10, "User Name:", lightBlue, black, F::Tahoma825,
              "Enter the Username provided by Tranvik", 0, topLeft, false },
            { "chkFlash", K::CheckBox, "Frame1", 2040, 360, 1935, 375, 5, "Send as a Flash Message", lightBlue, none, F::Tahoma825,
              "Flash messages appear on the recipient's screen at once and are not saved on the phone", 0, topLeft, false },
            { "txtMessage", K::MultiLineTextBox, "Frame1", 4080, 360, 2895, 1095, 2, "", lightGreen, none, F::Default, "", int(sending::messageBoxLength), topLeft, false },
            { "txtUserName", K::TextBox, "Frame1", 240, 480, 1575, 315, 0, "", pink, none, F::Default, "", 0, topLeft, false },
            { "chkTone", K::CheckBox, "Frame1", 2040, 840, 1935, 615, 4, "Is the above message a ringtone ?", lightBlue, none, F::Tahoma825,
              "Check the box if the above message is in the Nokia RTTTL format", 0, topLeft, true },
            { "lblPassword", K::Label, "Frame1", 240, 960, 1335, 255, 9, "Password:", lightBlue, black, F::Tahoma825,
              "Enter the password provided by Tranvik", 0, topLeft, false },
            { "txtPassword", K::PasswordBox, "Frame1", 240, 1200, 1575, 315, 1, "", pink, none, F::Default, "", 0, topLeft, false },
            { "cmdLoadMessage", K::CommandButton, "Frame1", 4080, 1560, 2895, 375, 21, "Load message from a file", pink, none, F::Tahoma825, "", 0, topLeft, false },
            { "lblSender", K::Label, "Frame1", 4200, 2040, 2565, 375, 8, "Sender:  (Max. 11 Characters)", lightBlue, black, F::Tahoma825,
              "The name that will be displayed on the recipients phone", 0, topLeft, false },
            { "cmdClearList", K::CommandButton, "Frame1", 240, 2160, 2895, 375, 20, "Reset mobile list and message", paleYellow, none, F::Default, "", 0, topLeft, false },
            { "txtSender", K::TextBox, "Frame1", 4080, 2280, 2895, 315, 3, "", cyan, none, F::Default, "", int(sending::senderBoxLength), topLeft, false },
            { "Label3", K::Label, "Frame1", 240, 2640, 2895, 375, 12, "Sending a tone costs multiple credits. Contact Tranvik for details.",
              lightBlue, black, F::Tahoma825, "", 0, topLeft, true },
            { "lblCredits", K::Label, "Frame1", 240, 3120, 3255, 255, 17, "", lightBlue, none, F::Tahoma825, "", 0, topLeft, false },
            { "lblStatus", K::Label, "Frame1", 240, 3480, 6495, 375, 16, "", lightBlue, black, F::Tahoma825, "", 0, topLeft, false },
            { "cmdSend", K::CommandButton, "Frame1", 240, 3960, 1215, 375, 6, "Send", cyan, none, F::Tahoma825, "", 0, topLeft, false },
            { "txtStatus", K::MultiLineTextBox, "Frame1", 240, 4440, 6855, 975, 14, "", none, none, F::Tahoma825, "", 0, topLeft, false },
        },
    };
    // clang-format on
    return window;
}

// All rows sit directly in the client area, which is 2715 / 15 = 181 by 2295 / 15 = 153 pixels.
// The space is tight: chkTls ends at 1260 + 375 = 1635, just 45 twips or 3 pixels above the
// buttons at 1680, so a taller row means moving the buttons and enlarging the window.
const Window &settingsDialog()
{
    // clang-format off
    static const Window window{
        " Server & Port", 2715, 2295, lightGrey,
        {
            { "txtServer", K::TextBox, "", 1080, 360, 1335, 375, 0, "", none, none, F::Default, "", 0, topLeft, false },
            { "txtPort", K::TextBox, "", 1080, 840, 1335, 375, 1, "", none, none, F::Default, "", 0, topLeft, false },
            { "lbServer", K::Label, "", 240, 360, 975, 375, 2, "Server", lightGrey, none, F::Tahoma975Bold, "", 0, topLeft, false },
            { "lblPort", K::Label, "", 240, 840, 975, 375, 3, "Port", lightGrey, none, F::Tahoma975Bold, "", 0, topLeft, false },
            // The caption is wider in this font than the dialog, so it takes two lines of its row.
            { "chkTls", K::CheckBox, "", 240, 1260, 2355, 375, 4, "Encrypted connection (TLS)", lightGrey, none, F::Tahoma975Bold, "", 0, topLeft, true },
            { "cmdOK", K::CommandButton, "", 240, 1680, 975, 375, 5, "Ok", none, none, F::Tahoma975Bold, "", 0, topLeft, false },
            { "cmdCancel", K::CommandButton, "", 1440, 1680, 975, 375, 6, "Cancel", none, none, F::Tahoma975Bold, "", 0, topLeft, false },
        },
    };
    // clang-format on
    return window;
}

// Reads the notice from the resources built into the program, afresh on each call. If it cannot be
// opened the result is an empty string and no error is reported.
QString informationNotice()
{
    QFile file(QStringLiteral(":/velmora/notice.txt"));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    // The text must be stored as UTF-8. Trimming drops the line end at the close of the file,
    // which would otherwise show as a blank line.
    return QString::fromUtf8(file.readAll()).trimmed();
}

// Turns a font kind from the tables into a font. The first call also registers the Tahoma files,
// whichever kind it asks for, and that needs a running QApplication.
QFont font(Font kind)
{
    // A static initialiser runs once, so later calls do not register the files again.
    static const bool tahomaLoaded = [] {
        // Debian's fonts-wine; fontconfig does not look in this folder.
        for (const char *file : {"/usr/share/wine/fonts/tahoma.ttf", "/usr/share/wine/fonts/tahomabd.ttf"}) {
            // Each file is optional: a missing one is passed over, and Qt picks a substitute if no
            // Tahoma is found at all.
            if (QFile::exists(QString::fromLatin1(file)))
                QFontDatabase::addApplicationFont(QString::fromLatin1(file));
        }
        // The value only gives the static something to hold; it is true even when neither file was
        // found, so it must not be read as a sign that Tahoma is there.
        return true;
    }();
    Q_UNUSED(tahomaLoaded);

    if (kind == Font::Default)
        return QApplication::font();
    QFont tahoma(QStringLiteral("Tahoma"));
    // The sizes have fractions, so the floating-point setter is needed. At 96 dots an inch 9.75
    // points are 13 pixels and 8.25 points are 11.
    tahoma.setPointSizeF(kind == Font::Tahoma975Bold ? 9.75 : 8.25);
    tahoma.setWeight(kind == Font::Tahoma975Bold ? QFont::Bold : QFont::Normal);
    // Setting these even to false marks them as chosen by this font, so a widget does not take
    // them over from its parent's font.
    tahoma.setItalic(false);
    tahoma.setUnderline(false);
    tahoma.setStrikeOut(false);
    return tahoma;
}

// The pointers lead into the controls of the window passed in, so that window must outlive the
// result and its list must not grow meanwhile. The static tables meet both conditions.
std::vector<const Control *> focusOrder(const Window &window)
{
    std::vector<const Control *> order;
    // Bound by reference on purpose: the address of a copy would be useless after the loop step.
    for (const Control &c : window.controls) {
        // Pictures, frames and labels have tab numbers too but never take the focus. Dropping them
        // leaves gaps, which do no harm because only the order counts: the settings dialog gives
        // 0, 1, 4, 5, 6, from txtServer to cmdCancel.
        if (c.kind != Kind::PictureBox && c.kind != Kind::Frame && c.kind != Kind::Label)
            order.push_back(&c);
    }
    std::sort(order.begin(), order.end(), [](const Control *a, const Control *b) { return a->tabIndex < b->tabIndex; });
    return order;
}

} // namespace layout
