/*
 * Maps a message text to an action, an action to its reply, and a last send to an account. The
 * functions keep no state and take the time as an argument, so the same input gives the same
 * result.
 */
#include "rules.h"

namespace server {

QString keywordForm(QStringView text)
{
    return text.trimmed().toString().toCaseFolded();
}

InboundAction classify(QStringView text, const InboundSettings &settings)
{
    const QString word = keywordForm(text);
    // Returns before the lists are read, so a blank entry among the keywords cannot match a blank
    // message.
    if (word.isEmpty())
        return InboundAction::Reply;
    const auto holds = [&word](const QStringList &keywords) {
        for (const QString &keyword : keywords) {
            // Both sides are normalised: " stop " matches "STOP", while "stop please" matches
            // nothing.
            if (keywordForm(keyword) == word)
                return true;
        }
        return false;
    };
    // An opt-out wins where lists share a word: a wrongly kept opt-out costs a message, a wrongly
    // lifted one breaks the law.
    if (holds(settings.optOut))
        return InboundAction::OptOut;
    if (holds(settings.optIn))
        return InboundAction::OptIn;
    if (holds(settings.help))
        return InboundAction::Help;
    return InboundAction::Reply;
}

QString replyFor(InboundAction action, const InboundSettings &settings)
{
    switch (action) {
    case InboundAction::OptOut:
        return settings.stopReply;
    case InboundAction::OptIn:
        return settings.startReply;
    case InboundAction::Help:
        return settings.helpReply;
    case InboundAction::Reply:
        break;
    }
    return {};
}

QString attributedAccount(const std::optional<LastSend> &last, qint64 nowMs, qint64 windowMs)
{
    // A send exactly windowMs old still counts.
    if (!last || last->account.isEmpty() || nowMs - last->acceptedMs > windowMs)
        return {};
    return last->account;
}

} // namespace server
