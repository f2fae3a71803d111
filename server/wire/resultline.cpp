#include "resultline.h"

namespace server {

QString resultLine(const Verdict &verdict)
{
    switch (verdict.code) {
    case Result::Accepted:
        // "00 Accepted, queued ok " is 23 characters: the client reads the credits from 24 on.
        return QStringLiteral("00 Accepted, queued ok %1 Credits left").arg(verdict.creditsLeft);
    case Result::BadLogin:
        return QStringLiteral("01 Invalid user name or password");
    case Result::LoginsBusy:
        return QStringLiteral("01 Too many logins waiting, try again later");
    case Result::LockedOut:
        return QStringLiteral("01 Too many failed logins, try again later");
    case Result::NoCredits:
        return QStringLiteral("02 Not enough credits: %1 needed, %2 left").arg(verdict.cost).arg(verdict.creditsLeft);
    case Result::NoRecipient:
        if (!verdict.reason.isEmpty())
            return QStringLiteral("03 No usable recipient: %1").arg(verdict.reason);
        return QStringLiteral("03 No usable recipient");
    case Result::Malformed:
        return QStringLiteral("04 Malformed request");
    case Result::TooLong:
        return QStringLiteral("04 Request too long");
    case Result::NotStored:
        return QStringLiteral("05 Message could not be stored, no credits taken");
    case Result::LargeSendsBusy:
        return QStringLiteral("05 Too many large sends waiting, try again later, no credits taken");
    case Result::Refused:
        return QStringLiteral("06 Message cannot be sent: %1").arg(verdict.reason);
    }
    return {};
}

} // namespace server
