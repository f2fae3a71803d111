// Placeholder plan until the GSM coder lands: every message is one GSM 7-bit part,
// one credit per recipient for text and flash, three for a ringtone.
#include "smsplan.h"

namespace gatewaytool {

SmsPlan planMessage(MessageKind kind, const QString &text)
{
    Q_UNUSED(text);
    SmsPlan plan;
    plan.ok = true;
    plan.coding = Coding::Gsm7;
    plan.parts = 1;
    plan.creditsPerRecipient = costPerRecipient(kind);
    return plan;
}

QString codingName(Coding coding)
{
    switch (coding) {
    case Coding::Gsm7:
        return QStringLiteral("gsm7");
    case Coding::Ucs2:
        return QStringLiteral("ucs2");
    case Coding::Binary:
        return QStringLiteral("8bit");
    }
    return {};
}

} // namespace gatewaytool
