// The structural check of a ringtone in the Nokia RTTTL text format before it is sent:
// name:tempo-and-scale:notes, with the name cut to 10 characters when it is longer.
#pragma once

#include <QString>
#include <QStringView>

#include <optional>

namespace ringtone {

struct CheckResult {
    bool passed = false;
    // What to tell the user; empty when there is nothing to say.
    QString message;
    // The whole new message-box text when the name was cut to 10 characters. It stands even when
    // a later step fails: the message then explains the failure, not the cut.
    std::optional<QString> shortenedText;

    friend bool operator==(const CheckResult &a, const CheckResult &b)
    {
        return a.passed == b.passed && a.message == b.message && a.shortenedText == b.shortenedText;
    }
    friend bool operator!=(const CheckResult &a, const CheckResult &b) { return !(a == b); }
};

// Checks the overall shape only: exactly two ":", a name of at most 10 UTF-16 units, and a
// section of exactly three elements starting "d=", "o=", "b=" (either case). Values and notes
// are never examined.
[[nodiscard]] CheckResult check(QStringView text);

// The valid ringtone shown at the end of the format message; it passes check() itself.
[[nodiscard]] QString exampleRingtone();

} // namespace ringtone
