// What one message costs and how it travels: coding, SMS parts and credits per recipient.
#pragma once

#include "model/message.h"

#include <QString>

namespace server {

struct SmsPlan {
    bool ok = false;
    QString refusal; // why the message cannot be sent (for the failure line); empty when ok
    Coding coding = Coding::Gsm7;
    int parts = 0; // SMS parts per recipient
    int creditsPerRecipient = 0;

    friend bool operator==(const SmsPlan &a, const SmsPlan &b)
    {
        return a.ok == b.ok && a.refusal == b.refusal && a.coding == b.coding && a.parts == b.parts
            && a.creditsPerRecipient == b.creditsPerRecipient;
    }
};

// The message text as the client sent it, decoded from Windows-1252.
[[nodiscard]] SmsPlan planMessage(MessageKind kind, const QString &text);

} // namespace server
