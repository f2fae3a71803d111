/*
 * Checks a ringtone's text from the outside in: two colons must split it into name, section and
 * notes, then the section must hold three elements with the right keys in order. The first failure
 * sets the message and ends the check. A long name is no failure: a shortened text goes into the
 * result and checking goes on. The notes themselves are not examined.
 */
#include "ringtone/ringtonecheck.h"

#include <QStringList>

#include <array>

namespace ringtone {

namespace {

constexpr qsizetype maxNameLength = 10;
const QString validSection = QStringLiteral("d=4,o=5,b=250");
const QString lineBreak = QStringLiteral("\r\n");

QString shortenedNote()
{
    return QStringLiteral("The ringtone name is too long. This has been shortened to 10 characters.");
}

QString formatMessage()
{
    return QStringList{
        QStringLiteral("The Ringtone is not in the correct Nokia RTTTL format."),
        QString(),
        QStringLiteral("The Ringtone is made up of three elements."),
        QString(),
        QStringLiteral("1. The name (which cannot be longer than 10 characters including spaces)."),
        QStringLiteral("2. Tempo and pitch information. (d=) is the default note duration. "
                       "(o=) is the default octave. (b=) is the beats per minute."),
        QStringLiteral("3. The note infomation"),
        QString(),
        QStringLiteral("The three elements should be seperated by a colon(:)"),
        QString(),
        QStringLiteral("The following is a valid ringtone:-"),
        QString(),
        exampleRingtone(),
    }
        .join(lineBreak);
}

QString sectionMessage()
{
    return QStringList{
        QStringLiteral("The are insufficient elements to the tempo and scale section of the ringtone."),
        QString(),
        QStringLiteral("The following is a valid tempo and scale section."),
        QString(),
        validSection,
    }
        .join(lineBreak);
}

// No empty line after the first line here, unlike the other two messages.
QString defaultMessage(const QString &missing)
{
    return QStringList{
        missing,
        QStringLiteral("The following is a valid tempo and scale section."),
        QString(),
        validSection,
    }
        .join(lineBreak);
}

// The message for the first element of the section that lacks its key, or none.
std::optional<QString> checkSection(QStringView section)
{
    const QList<QStringView> elements = section.split(u',');
    // This also keeps the index into the three keys below within range.
    if (elements.size() != 3)
        return sectionMessage();

    struct Key {
        const char16_t *prefix;
        const char *missing;
    };
    // Listed in the order the elements must have: "o=5,d=4,b=250" fails at its first element with
    // the duration message.
    static constexpr std::array<Key, 3> keys{{
        {u"D=", "There is no default tone duration."},
        {u"O=", "There is no default octave."},
        {u"B=", "There are no beats per minute."},
    }};
    for (qsizetype i = 0; i < elements.size(); ++i) {
        const Key &key = keys[std::size_t(i)];
        // Case is ignored but blanks are not: "D=4" passes and " d=4" fails.
        if (elements[i].left(2).toString().toUpper() != QStringView(key.prefix))
            return defaultMessage(QString::fromLatin1(key.missing));
    }
    return std::nullopt;
}

} // namespace

CheckResult check(QStringView text)
{
    CheckResult result;
    // Two colons guarantee the three pieces indexed below; "a:b" and "a:b:c:d" both end here.
    if (text.count(u':') != 2) {
        result.message = formatMessage();
        return result;
    }
    const QList<QStringView> pieces = text.split(u':');
    const QStringView name = pieces[0];
    // Measured in UTF-16 units: a name of 10 stays as it is, one of 11 loses its last unit.
    if (name.size() > maxNameLength) {
        result.message = shortenedNote();
        QString shortened = name.left(maxNameLength).toString();
        shortened += u':';
        shortened += pieces[1];
        shortened += u':';
        shortened += pieces[2];
        result.shortenedText = shortened;
    }
    if (const std::optional<QString> failure = checkSection(pieces[1])) {
        // Replaces the shortening note if the name was too long as well; shortenedText stays set.
        result.message = *failure;
        return result;
    }
    // Reached with a shortened name too, so a caller must look at shortenedText and message even
    // after a pass.
    result.passed = true;
    return result;
}

// This text must itself satisfy check(), since the format message shows it as valid: "Brisko" has
// 6 characters and its section equals validSection.
QString exampleRingtone()
{
    return QStringLiteral("Brisko:d=4,o=5,b=250:"
                          "8c,8e,g,8e,8c,d,8f,a,8f,8d,e,8g,c6,8b,8a,g,p,8g,8a,b,8a,8g,f#,8e,d,"
                          "p,d,8f,a,8g,8f,e,8d,c,p,8e,8g,c6,8b,8g,a,8f,d,8e,c,g4,p,8c,d,e,8f,g,"
                          "a,g,f,e,d,c,2c.,p,c");
}

} // namespace ringtone
