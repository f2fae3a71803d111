#include "screening.h"

#include "requestline.h"

#include "coding/phonenumbers.h"

#include <QSet>

#include <utility>

namespace server {
namespace {

// Appends an empty group when the reason has none yet, so a reason never gets two. The reference
// points into screening.leftOut, so use it before anything else is appended there.
LeftOutGroup &groupFor(Screening &screening, LeftOutReason reason)
{
    for (LeftOutGroup &group : screening.leftOut) {
        if (group.reason == reason)
            return group;
    }
    screening.leftOut.append({reason, {}});
    return screening.leftOut.last();
}

// "0770, 12, 9x and 3 more" within room characters; at least the first name, cut when even it does
// not fit.
QString namesWithin(const QStringList &names, qsizetype room)
{
    QString text;
    qsizetype shown = 0;
    for (QString name : names) {
        // As received, so anything may be in it: a control character would break the reply's lines.
        for (QChar &ch : name) {
            if (!ch.isPrint() || ch.isSurrogate())
                ch = u'?';
        }
        const qsizetype rest = names.size() - shown - 1;
        const QString more = rest > 0 ? QStringLiteral(" and %1 more").arg(rest) : QString();
        const QString next = shown == 0 ? name : QStringLiteral(", ") + name;
        // Counts the "and N more" that would follow this name, so the tail still fits if the loop
        // stops at the next one. With room 16, "0770, 12, 9x" stops at "12" (8 + 11 = 19) and
        // gives "0770 and 2 more", 15 characters.
        if (shown > 0 && text.size() + next.size() + more.size() > room)
            break;
        text += next;
        ++shown;
    }
    if (shown < names.size())
        text += QStringLiteral(" and %1 more").arg(names.size() - shown);
    // Only a first name taken without the length test can get here. A room below 3 leaves just the
    // dots.
    if (text.size() > room)
        text = text.first(qMax<qsizetype>(room - 3, 0)) + QStringLiteral("...");
    return text;
}

QString notValidLine(const QStringList &numbers)
{
    const QString head = numbers.size() == 1
        ? QStringLiteral("Progress: 1 number is not a valid number and was left out: ")
        : QStringLiteral("Progress: %1 numbers are not valid numbers and were left out: ").arg(numbers.size());
    return head + namesWithin(numbers, maxProgressLine - head.size());
}

// numbers has one entry for each dropped repeat, so a number written three times counts as 2.
QString repeatLine(const QStringList &numbers)
{
    return numbers.size() == 1
        ? QStringLiteral("Progress: 1 repeated number was dropped: each number is sent and charged once")
        : QStringLiteral("Progress: %1 repeated numbers were dropped: each number is sent and charged once")
              .arg(numbers.size());
}

// The noun follows received and the verb follows the left-out count: "1 of 1 number was", "1 of 5
// numbers was", "2 of 5 numbers were".
QString optedOutLine(const QStringList &numbers, qsizetype received)
{
    return QStringLiteral("Progress: %1 of %2 %3 left out: they asked to receive no more messages")
        .arg(numbers.size())
        .arg(received)
        .arg(received == 1             ? QStringLiteral("number was")
                 : numbers.size() == 1 ? QStringLiteral("numbers was")
                                       : QStringLiteral("numbers were"));
}

} // namespace

RecipientScreener::RecipientScreener(QString list, NumberSettings numbers)
    : m_list(std::move(list))
    , m_numbers(std::move(numbers))
{
}

bool RecipientScreener::step(qsizetype entries)
{
    for (; entries > 0 && !m_done; --entries) {
        const qsizetype comma = m_list.indexOf(u',', m_at);
        const qsizetype end = comma < 0 ? m_list.size() : comma;
        screen(QStringView(m_list).sliced(m_at, end - m_at));
        m_at = end + 1;
        m_done = comma < 0;
    }
    return m_done;
}

void RecipientScreener::screen(QStringView entry)
{
    if (!m_numbers.used()) {
        if (isUsableNumber(entry)) {
            m_screening.kept.append(entry.toString());
            ++m_screening.received;
        }
        return;
    }
    const QStringView written = entry.trimmed();
    if (written.isEmpty())
        return;
    ++m_screening.received;
    const std::optional<QString> e164 = toE164(written, m_numbers.defaultRegion);
    if (!e164) {
        groupFor(m_screening, LeftOutReason::NotValid).numbers.append(written.toString());
        return;
    }
    if (m_seen.contains(*e164)) {
        groupFor(m_screening, LeftOutReason::Repeat).numbers.append(*e164);
        return;
    }
    m_seen.insert(*e164);
    m_screening.kept.append(*e164);
}

Screening RecipientScreener::take()
{
    m_seen.clear();
    return std::exchange(m_screening, {});
}

qsizetype countEntries(QStringView list)
{
    return list.count(u',') + 1;
}

Screening screenRecipients(QStringView list, const NumberSettings &numbers)
{
    RecipientScreener screener(list.toString(), numbers);
    screener.step(countEntries(list));
    return screener.take();
}

void leaveOut(Screening &screening, LeftOutReason reason, const std::function<bool(const QString &)> &leave)
{
    QStringList kept;
    QStringList left;
    for (const QString &number : std::as_const(screening.kept))
        (leave(number) ? left : kept).append(number);
    // Without this return an empty group would be added, and progressLines would report 0 numbers.
    if (left.isEmpty())
        return;
    screening.kept = kept;
    groupFor(screening, reason).numbers += left;
}

QStringList progressLines(const Screening &screening)
{
    QStringList lines;
    for (const LeftOutGroup &group : screening.leftOut) {
        QString line;
        switch (group.reason) {
        case LeftOutReason::NotValid:
            line = notValidLine(group.numbers);
            break;
        case LeftOutReason::Repeat:
            line = repeatLine(group.numbers);
            break;
        case LeftOutReason::OptedOut:
            line = optedOutLine(group.numbers, screening.received);
            break;
        }
        // first() must not be asked for more characters than the line has, hence the test before
        // the cut.
        lines.append(line.size() > maxProgressLine ? line.first(maxProgressLine) : line);
    }
    return lines;
}

// Meant for a screening whose allLeftOut() is true; the caller has to check that first.
QString allLeftOutReason(const Screening &screening)
{
    return screening.received == 1 ? QStringLiteral("the number was left out")
                                   : QStringLiteral("all %1 numbers were left out").arg(screening.received);
}

} // namespace server
