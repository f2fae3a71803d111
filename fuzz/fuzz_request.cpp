// The request line from any field values: it ends at its one "|", it reads back as the key=value
// list the gateway expects, the recipient list never merges two numbers, and the copy that the trace
// and the dry run show hides every character of the password, wherever the user name puts it.
//
// Input: flags byte (bit 1: ringtone, bit 2: flash), then five fields: user name, password, numbers
// box, message, sender.

#include "fuzzinput.h"

#include "sending/requestline.h"
#include "sending/sendinput.h"

using sending::RecipientList;

namespace {

QString blanksTrimmed(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text[begin] == u' ')
        ++begin;
    while (end > begin && text[end - 1] == u' ')
        --end;
    return text.mid(begin, end - begin);
}

QString barsAsBlanks(QString text)
{
    return text.replace(u'|', u' ');
}

// The numbers of a text: the pieces between commas and CR LF line breaks, empty ones left out.
QStringList numbersOf(const QString &text)
{
    QString commas = text;
    commas.replace(QStringLiteral("\r\n"), QStringLiteral(","));
    QStringList numbers = commas.split(u',');
    numbers.removeAll(QString());
    return numbers;
}

void checkRecipients(const QString &box, const RecipientList &r)
{
    const auto where = [&] {
        return "box " + fuzz::shown(box) + "\nmobiles " + fuzz::shown(r.mobilesBox) + "\nlist " + fuzz::shown(r.list)
            + "\ncount " + QByteArray::number(r.count);
    };
    QString compact = box;
    compact.remove(u' ');
    FUZZ_CHECK(!r.mobilesBox.contains(u' ') && !r.list.contains(u' '), where);
    FUZZ_CHECK(!r.list.contains(QStringLiteral("\r\n")), where);
    FUZZ_CHECK(r.count == r.list.count(u',') + 1, where);
    if (box.contains(u',')) {
        // One line: a line break after a comma goes, any other becomes a comma.
        QString oneLine = compact;
        oneLine.replace(QStringLiteral(",\r\n"), QStringLiteral(","));
        oneLine.replace(QStringLiteral("\r\n"), QStringLiteral(","));
        FUZZ_CHECK(r.mobilesBox == oneLine, where);
        FUZZ_CHECK(numbersOf(r.list) == numbersOf(compact), where);
    } else {
        // One number per line: the list is the lines joined by commas, one empty last entry dropped.
        FUZZ_CHECK(r.mobilesBox == compact, where);
        QString expected = compact.split(QStringLiteral("\r\n")).join(u',');
        if (expected.endsWith(u','))
            expected.chop(1);
        FUZZ_CHECK(r.list == expected, where);
    }
    // What the box shows is what is sent: building again from the new box gives the same list.
    FUZZ_CHECK(sending::buildRecipientList(r.mobilesBox).list == r.list, where);
}

// A message or sender as sent: no "&" (each is "%26") and no "|", and without "%" and CR in the
// original it decodes back to it.
void checkEncodedValue(const QString &original, const QString &value, const fuzz::Detail &where)
{
    FUZZ_CHECK(!value.contains(u'&') && !value.contains(u'|'), where);
    if (!original.contains(u'%') && !original.contains(u'\r')) {
        QString decoded = value;
        decoded.replace(QStringLiteral("%26"), QStringLiteral("&"));
        FUZZ_CHECK(decoded == barsAsBlanks(original), where);
    }
}

// The composed request is the line built here, and its masked copy differs from it exactly where the
// password's value stands.
void checkMasked(const sending::ComposedRequest &request, const QString &line, qsizetype valueAt, qsizetype valueSize)
{
    const QString masked = request.maskedLine();
    const auto where = [&] { return "line " + fuzz::shown(line) + "\nmasked " + fuzz::shown(masked); };
    FUZZ_CHECK(request.line == line, where);
    FUZZ_CHECK(masked.size() == line.size(), where);
    for (qsizetype i = 0; i < line.size(); ++i) {
        const bool inValue = i >= valueAt && i < valueAt + valueSize;
        FUZZ_CHECK(masked[i] == (inValue ? QChar(u'*') : line[i]), where() + " at " + QByteArray::number(i));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const fuzz::Input in = fuzz::readInput(data, size);
    const QStringList f = fuzz::fields(in.text, 5);
    const RecipientList recipients = sending::buildRecipientList(f[2]);
    checkRecipients(f[2], recipients);

    const bool ringtone = (in.flags & 2) != 0;
    const bool flash = (in.flags & 4) != 0;
    const sending::RequestInput request{f[0], f[1], recipients.list, f[3], f[4], ringtone, flash};
    const QString line = sending::buildRequest(request);
    const auto where = [&] { return "line " + fuzz::shown(line); };
    FUZZ_CHECK(line.count(u'|') == 1 && line.endsWith(u'|'), where);
    FUZZ_CHECK(line.startsWith(QStringLiteral("user=")), where);

    const QString user = barsAsBlanks(blanksTrimmed(f[0]));
    const QString password = barsAsBlanks(blanksTrimmed(f[1]));
    checkMasked(sending::composeRequest({f[0], f[1], f[2], f[3], f[4], ringtone, flash}), line,
                qsizetype(sizeof "user=" - 1) + user.size() + qsizetype(sizeof "&pass=" - 1), password.size());

    // Values that hold no "&" of their own read back field by field.
    const QString list = barsAsBlanks(recipients.list);
    if (user.contains(u'&') || password.contains(u'&') || list.contains(u'&'))
        return 0;
    QStringList keys{"user", "pass", "smsto", "smsmsg", "smsfrom"};
    if (ringtone)
        keys += QStringList{"smsoperator", "smstype"};
    if (flash)
        keys += QStringLiteral("flash");
    const QStringList pairs = line.chopped(1).split(u'&');
    FUZZ_CHECK(pairs.size() == keys.size(), where);
    QStringList values;
    for (qsizetype i = 0; i < pairs.size(); ++i) {
        const QString key = pairs[i].section(u'=', 0, 0);
        FUZZ_CHECK(key == keys[i], where() + " pair " + fuzz::shown(pairs[i]));
        values.append(pairs[i].mid(key.size() + 1));
    }
    FUZZ_CHECK(values[0] == user && values[1] == password && values[2] == list, where);
    checkEncodedValue(f[3], values[3], where);
    FUZZ_CHECK(!values[3].contains(QStringLiteral("\r\n")), where);
    checkEncodedValue(f[4], values[4], where);
    if (ringtone)
        FUZZ_CHECK(values[5] == u"32F401" && values[6] == u"1", where);
    return 0;
}
