/*
 * Takes one incoming message through classification, reply planning and storage. The rules choose
 * the action and the reply text, and a single call to the store's inbox gets the message, the
 * action and the confirmation together. Signals go out only after that call, so a listener on
 * queued() finds the row already stored.
 */
#include "desk.h"

#include "coding/smsplan.h"

#include <utility>

namespace server {

InboundDesk::InboundDesk(Store &store, const InboundSettings &settings, NumberForm numberForm, QObject *parent)
    : QObject(parent)
    , m_store(store)
    , m_settings(settings)
    , m_numberForm(std::move(numberForm))
{
}

bool InboundDesk::take(const InboundMessage &received)
{
    InboundMessage message = received;
    // The converted number is the one stored and logged, so opt-outs match the form used for
    // sending.
    if (m_numberForm)
        message.from = m_numberForm(received.from);
    const InboundAction action = classify(message.text, m_settings);
    std::optional<Confirmation> confirmation;
    const QString text = replyFor(action, m_settings);
    if (!text.isEmpty()) {
        const SmsPlan plan = planMessage(MessageKind::Text, text);
        // A reply that cannot be planned is dropped, and the incoming message is still stored
        // without a confirmation.
        if (plan.ok)
            confirmation = Confirmation{text, plan.coding, plan.parts};
    }
    const qint64 window = m_settings.attributionWindowMs;
    // The store supplies the last send to this number, and the callback decides from it which
    // account the action belongs to.
    const std::optional<InboundOutcome> outcome = m_store.inbox().take(
        message, action,
        [window](const std::optional<LastSend> &last) { return attributedAccount(last, nowMs(), window); },
        confirmation);
    if (!outcome) {
        emit logLine(QStringLiteral("cannot store an incoming message: %1").arg(m_store.lastError()));
        return false;
    }
    // The number is the customer's, the account the operator's: both are for the log; the text is not.
    QString line = QStringLiteral("incoming message %1 from %2: %3")
                       .arg(outcome->id)
                       .arg(message.from, inboundActionName(action));
    if (action == InboundAction::OptOut || action == InboundAction::OptIn)
        line += outcome->account.isEmpty() ? QStringLiteral(" for every account")
                                           : QStringLiteral(" for account %1").arg(outcome->account);
    if (outcome->suppressed > 0)
        line += QStringLiteral(", %1 queued messages suppressed").arg(outcome->suppressed);
    // The outcome decides, not the confirmation passed in: the store may have held it back.
    if (outcome->answered)
        line += QStringLiteral(", answered");
    emit logLine(line);
    if (outcome->answered)
        emit queued();
    return true;
}

} // namespace server
