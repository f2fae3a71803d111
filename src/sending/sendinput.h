// What one send is made of: the texts of the boxes, the checks they must pass before anything is
// sent, and the request line they make. The window and velmora-send both go through these.
#pragma once

#include "sending/requestline.h"

#include <QString>

#include <optional>

namespace sending {

// A text or flash message longer than this is refused; a ringtone has no such limit. Characters
// are counted as the message box holds them, so a CR LF line break counts as two.
inline constexpr qsizetype textMessageLimit = 160;
// The window's message box and sender box hold no more than this; velmora-send refuses a longer
// ringtone or sender name instead of cutting it.
inline constexpr qsizetype messageBoxLength = 300;
inline constexpr qsizetype senderBoxLength = 15;

// The send as typed into the boxes.
struct SendBoxes {
    QString userName;
    QString password;
    QString mobiles; // the numbers box: CR LF line breaks and/or commas
    QString message;
    QString sender;
    bool ringtone = false;
    bool flash = false;
};

// The outcome of the checks: the first check that fails, or a pass.
struct Verdict {
    bool passed = false;
    // What to tell the user; empty when there is nothing to say. A ringtone may pass with a remark.
    QString text;
    // The title the window's message box gives it: "Velmora", or empty for the application's own title.
    QString title;
    // The message box's new text, when a check changes it: a text message cut to the limit (which
    // is refused all the same), or a ringtone whose name was cut to 10 characters.
    std::optional<QString> message;

    friend bool operator==(const Verdict &a, const Verdict &b)
    {
        return a.passed == b.passed && a.text == b.text && a.title == b.title && a.message == b.message;
    }
    friend bool operator!=(const Verdict &a, const Verdict &b) { return !(a == b); }
};

// The checks in their fixed order: user name, password, numbers, message and sender not empty (a
// box of blanks is not empty), user name, password and message only of characters the code page
// holds (the first other character named, the password's never), then the 160-character rule for a
// text or flash message, or the ringtone check for a ringtone.
[[nodiscard]] Verdict validateInput(const SendBoxes &boxes);

// The request line made from boxes that passed the checks, and where the password stands in it.
struct ComposedRequest {
    QString line;
    RecipientList recipients;
    qsizetype passwordAt = 0;     // index of the password's first character in line
    qsizetype passwordLength = 0; // as sent: trimmed

    // The line with every character of the password written as "*", found by its position, so a
    // user name that happens to spell "&pass=…" cannot expose the real value.
    [[nodiscard]] QString maskedLine() const;
};

// The boxes must hold the message as it stands after the checks (a ringtone's name already cut).
[[nodiscard]] ComposedRequest composeRequest(const SendBoxes &boxes);

} // namespace sending
