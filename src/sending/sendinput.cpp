#include "sending/sendinput.h"

#include "common/blanks.h"
#include "common/codepage.h"
#include "ringtone/ringtonecheck.h"

namespace sending {
namespace {

const QString velmora = QStringLiteral("Velmora");

Verdict refuse(const QString &text, const QString &title, std::optional<QString> message = std::nullopt)
{
    return {false, text, title, std::move(message)};
}

// A box whose text would reach the gateway changed: the first character the code page lacks, named.
std::optional<Verdict> refuseOutsideCodePage(const QString &box, const QString &text)
{
    const QString outside = common::firstCharacterOutsideCodePage(text);
    if (outside.isEmpty())
        return std::nullopt;
    return refuse(QStringLiteral("Your %1 holds \"%2\", a character that cannot be sent to the gateway. Please use "
                                 "only the letters, digits and signs of the Western European alphabet.")
                      .arg(box, outside),
                  velmora);
}

} // namespace

Verdict validateInput(const SendBoxes &boxes)
{
    struct Required {
        const QString &box;
        const char *text;
        bool titled; // the password's box alone has no title of its own
    };
    const Required required[] = {
        {boxes.userName, "You have not entered a User Name.", true},
        {boxes.password, "You have not entered a Password.", false},
        {boxes.mobiles, "You have not entered any Mobile Numbers.", true},
        {boxes.message, "You have not entered a Message.", true},
        {boxes.sender, "You have not entered a Sender Name.", true},
    };
    for (const Required &r : required) {
        if (r.box.isEmpty())
            return refuse(QString::fromLatin1(r.text), r.titled ? velmora : QString());
    }

    // Everything goes over the wire in the code page, where such a character would become "?": a
    // password of six Cyrillic letters would be "??????", whatever the letters, and a message's Greek
    // letter would reach every phone as "?". The password's character is never shown.
    if (std::optional<Verdict> refused = refuseOutsideCodePage(QStringLiteral("User Name"), boxes.userName))
        return *refused;
    if (!common::firstCharacterOutsideCodePage(boxes.password).isEmpty())
        return refuse(QStringLiteral("Your Password holds a character that cannot be sent to the gateway. Please use "
                                     "only the letters, digits and signs of the Western European alphabet."),
                      QString());
    if (std::optional<Verdict> refused = refuseOutsideCodePage(QStringLiteral("Message"), boxes.message))
        return *refused;

    if (!boxes.ringtone) {
        if (boxes.message.size() <= textMessageLimit)
            return {true, {}, {}, std::nullopt};
        return refuse(QStringLiteral("Your text message is over 160 charaters.Any characters over this will be lost."),
                      velmora, boxes.message.left(textMessageLimit));
    }

    const ringtone::CheckResult tone = ringtone::check(boxes.message);
    return {tone.passed, tone.message, tone.message.isEmpty() ? QString() : velmora, tone.shortenedText};
}

QString ComposedRequest::maskedLine() const
{
    QString masked = line;
    masked.replace(passwordAt, passwordLength, QString(passwordLength, u'*'));
    return masked;
}

ComposedRequest composeRequest(const SendBoxes &boxes)
{
    ComposedRequest out;
    out.recipients = buildRecipientList(boxes.mobiles);
    out.line = buildRequest({boxes.userName, boxes.password, out.recipients.list, boxes.message, boxes.sender,
                             boxes.ringtone, boxes.flash});
    // The line starts "user=", the trimmed user name, "&pass="; replacing "|" by " " keeps every
    // length, so the position holds in the finished line.
    out.passwordAt
        = qsizetype(sizeof "user=" - 1) + common::trimBlanks(boxes.userName).size() + qsizetype(sizeof "&pass=" - 1);
    out.passwordLength = common::trimBlanks(boxes.password).size();
    return out;
}

} // namespace sending
