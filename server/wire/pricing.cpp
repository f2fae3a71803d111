#include "pricing.h"

#include "requestline.h"

#include "coding/sendername.h"
#include "coding/smsplan.h"

namespace server {

Charge price(const Request &request, const QByteArray &hash, const Screening &screening)
{
    Charge charge;
    charge.hash = hash;
    Verdict &verdict = charge.verdict;
    verdict.account = request.user;
    verdict.kind = kindOf(request);
    charge.sender = decodeMessage(request.sender);
    const QString refusal = senderRefusal(charge.sender);
    if (!refusal.isEmpty()) {
        verdict.code = Result::Refused;
        verdict.reason = refusal;
        return charge;
    }
    verdict.code = Result::Accepted;
    if (!takeRecipients(charge, screening))
        return charge;
    charge.text = decodeMessage(request.message);
    const SmsPlan plan = planMessage(verdict.kind, charge.text);
    if (!plan.ok) {
        verdict.code = Result::Refused;
        verdict.reason = plan.refusal;
        return charge;
    }
    charge.coding = plan.coding;
    charge.parts = plan.parts;
    charge.perRecipient = plan.creditsPerRecipient;
    verdict.cost = qint64(charge.perRecipient) * verdict.recipients.size();
    return charge;
}

bool takeRecipients(Charge &charge, const Screening &screening)
{
    Verdict &verdict = charge.verdict;
    verdict.progress = progressLines(screening);
    verdict.recipients = screening.kept;
    if (verdict.recipients.isEmpty()) {
        verdict.code = Result::NoRecipient;
        verdict.cost = 0;
        if (screening.allLeftOut())
            verdict.reason = allLeftOutReason(screening);
        return false;
    }
    verdict.cost = qint64(charge.perRecipient) * verdict.recipients.size();
    return true;
}

Charge price(const Request &request, const QByteArray &hash)
{
    return price(request, hash, screenRecipients(request.recipients, NumberSettings()));
}

} // namespace server
