#include "pricing.h"

#include "requestline.h"

#include "coding/smsplan.h"

namespace server {

Charge price(const Request &request, const QByteArray &hash)
{
    Charge charge;
    charge.hash = hash;
    Verdict &verdict = charge.verdict;
    verdict.account = request.user;
    verdict.kind = kindOf(request);
    verdict.recipients = usableRecipients(request.recipients);
    if (verdict.recipients.isEmpty()) {
        verdict.code = Result::NoRecipient;
        return charge;
    }
    charge.sender = decodeMessage(request.sender);
    charge.text = decodeMessage(request.message);
    const SmsPlan plan = planMessage(verdict.kind, charge.text);
    if (!plan.ok) {
        verdict.code = Result::Refused;
        verdict.reason = plan.refusal;
        return charge;
    }
    verdict.cost = qint64(plan.creditsPerRecipient) * verdict.recipients.size();
    verdict.code = Result::Accepted;
    charge.coding = plan.coding;
    charge.parts = plan.parts;
    charge.perRecipient = plan.creditsPerRecipient;
    return charge;
}

} // namespace server
