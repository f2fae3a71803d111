#include "requestline.h"

#include "common/blanks.h"

#include <utility>

namespace sending {
namespace {

// A text that is never longer than the one it is made from, written in place. The numbers box may
// hold many thousands of lines, so these passes stay linear and allocate once.
class ShorterText
{
public:
    explicit ShorterText(qsizetype capacity)
        : m_text(capacity, Qt::Uninitialized)
        , m_end(m_text.data())
    {
    }
    void put(QChar ch) { *m_end++ = ch; }
    QString take()
    {
        m_text.truncate(m_end - m_text.constData());
        return std::move(m_text);
    }

private:
    QString m_text;
    QChar *m_end;
};

bool isCrLfAt(QStringView text, qsizetype i)
{
    return text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n';
}

QString withoutSpaces(QStringView text)
{
    ShorterText out(text.size());
    for (const QChar ch : text) {
        if (ch != u' ')
            out.put(ch);
    }
    return out.take();
}

// The box of a list typed with commas: CR LF after a comma ends a line the comma already ended;
// any other CR LF separates two numbers and so becomes a comma.
QString joinLinesWithCommas(QStringView text)
{
    ShorterText out(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (isCrLfAt(text, i)) {
            if (i == 0 || text[i - 1] != u',')
                out.put(u',');
            ++i;
        } else {
            out.put(text[i]);
        }
    }
    return out.take();
}

// In one pass: QString::replace moves the rest of the text again for every block of matches when
// the replacement is shorter.
QString replaceCrLf(QStringView text, QChar with)
{
    ShorterText out(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (isCrLfAt(text, i)) {
            out.put(with);
            ++i;
        } else {
            out.put(text[i]);
        }
    }
    return out.take();
}

QString escapeAmpersands(QStringView text)
{
    return text.toString().replace(u'&', QStringLiteral("%26"));
}

} // namespace

RecipientList buildRecipientList(QStringView mobilesBox)
{
    RecipientList result;
    const QString compact = withoutSpaces(mobilesBox);
    result.mobilesBox = mobilesBox.contains(u',') ? joinLinesWithCommas(compact) : compact;

    result.list = replaceCrLf(result.mobilesBox, u',');
    if (result.list.endsWith(u','))
        result.list.chop(1);
    result.count = qint32(result.list.count(u',') + 1);
    return result;
}

QString encodeMessage(QStringView message)
{
    return escapeAmpersands(replaceCrLf(message, u' '));
}

QString buildRequest(const RequestInput &in)
{
    QString line;
    line.reserve(in.userName.size() + in.password.size() + in.recipients.size()
                 + 3 * (in.message.size() + in.sender.size()) + 96);
    line += u"user=";
    line += common::trimBlanks(in.userName);
    line += u"&pass=";
    line += common::trimBlanks(in.password);
    line += u"&smsto=";
    line += in.recipients;
    line += u"&smsmsg=";
    line += encodeMessage(in.message);
    line += u"&smsfrom=";
    line += escapeAmpersands(in.sender);
    if (in.ringtone)
        line += u"&smsoperator=32F401&smstype=1";
    if (in.flash)
        line += u"&flash";
    line.replace(u'|', u' ');
    line += u'|';
    return line;
}

} // namespace sending
