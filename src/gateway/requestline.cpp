#include "requestline.h"

namespace gateway {
namespace {

const QString crlf = QStringLiteral("\r\n");

// Only U+0020 counts as a blank here: a tab typed into a box is sent as it is.
QStringView trimSpaces(QStringView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text[begin] == u' ')
        ++begin;
    while (end > begin && text[end - 1] == u' ')
        --end;
    return text.mid(begin, end - begin);
}

QString withoutSpaces(QStringView text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar ch : text) {
        if (ch != u' ')
            out.append(ch);
    }
    return out;
}

// The box of a list typed with commas: CR LF after a comma ends a line the comma already ended;
// any other CR LF separates two numbers and so becomes a comma.
QString joinLinesWithCommas(QStringView text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') {
            if (i == 0 || text[i - 1] != u',')
                out.append(u',');
            ++i;
            continue;
        }
        out.append(text[i]);
    }
    return out;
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

    result.list = result.mobilesBox;
    result.list.replace(crlf, QStringLiteral(","));
    if (result.list.endsWith(u','))
        result.list.chop(1);
    result.count = qint32(result.list.count(u',') + 1);
    return result;
}

QString encodeMessage(QStringView message)
{
    QString out = message.toString();
    out.replace(crlf, QStringLiteral(" "));
    return escapeAmpersands(out);
}

QString buildRequest(const RequestInput &in)
{
    QString line;
    line.reserve(in.userName.size() + in.password.size() + in.recipients.size()
                 + 3 * (in.message.size() + in.sender.size()) + 96);
    line += u"user=";
    line += trimSpaces(in.userName);
    line += u"&pass=";
    line += trimSpaces(in.password);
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

QString maskPassword(const QString &requestLine, const QString &password)
{
    // The value as buildRequest wrote it, found where it stands between its two keys.
    QString value = trimSpaces(password).toString();
    value.replace(u'|', u' ');
    if (value.isEmpty())
        return requestLine;
    const QString field = QStringLiteral("&pass=") + value + QStringLiteral("&smsto=");
    const qsizetype at = requestLine.indexOf(field);
    if (at < 0)
        return requestLine;
    QString masked = requestLine;
    masked.replace(at + 6, value.size(), QString(value.size(), u'*'));
    return masked;
}

} // namespace gateway
