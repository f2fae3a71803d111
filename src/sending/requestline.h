// The request line that carries one send to the gateway: account, recipients, message and kind.
#pragma once

#include <QString>

namespace sending {

// The numbers box turned into the gateway's recipient list.
struct RecipientList {
    QString mobilesBox; // the box's new text: no spaces, and a single line when it holds a comma
    QString list;       // numbers joined by "," (may hold empty entries where the box has blank lines)
    qint32 count = 0;   // commas in the list plus one

    friend bool operator==(const RecipientList &a, const RecipientList &b)
    {
        return a.mobilesBox == b.mobilesBox && a.list == b.list && a.count == b.count;
    }
    friend bool operator!=(const RecipientList &a, const RecipientList &b) { return !(a == b); }
};

// The box loses its spaces. Without a comma its CR LF line breaks stay (one number per line) and
// each becomes "," in the list. With a comma the box becomes one line: a line break right after a
// comma vanishes, any other line break becomes a comma, so two numbers never merge into one.
// One trailing comma is dropped from the list.
[[nodiscard]] RecipientList buildRecipientList(QStringView mobilesBox);

// The message as the gateway expects it: each CR LF becomes " ", then each "&" becomes "%26".
[[nodiscard]] QString encodeMessage(QStringView message);

struct RequestInput {
    QString userName;
    QString password;
    QString recipients; // the list from buildRecipientList
    QString message;    // the message box as typed; encoded here
    QString sender;
    bool ringtone = false;
    bool flash = false;
};

// The whole line, ended by its single "|" and nothing after it. Every "|" inside a value is sent
// as a blank, because the gateway reads the first "|" as the end of the request.
[[nodiscard]] QString buildRequest(const RequestInput &in);

} // namespace sending
