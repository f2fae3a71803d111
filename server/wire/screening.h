// The recipients of a request, screened at accept before anything is priced: which are sent, which
// are left out and why, and the progress lines that tell the client.
#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <functional>

namespace server {

// [numbers] of the configuration. Without a region (the section unused) numbers stay as received.
struct NumberSettings {
    QString defaultRegion; // ISO 3166 code, such as "GB"

    [[nodiscard]] bool used() const { return !defaultRegion.isEmpty(); }
};

enum class LeftOutReason {
    NotValid, // cannot be a valid number (with [numbers] only)
    Repeat,   // the same number again, in any form (with [numbers] only)
    OptedOut, // the number asked to receive no more messages
};

struct LeftOutGroup {
    LeftOutReason reason = LeftOutReason::NotValid;
    // NotValid: each entry as received (trimmed); Repeat: the number of each dropped repeat, in the
    // form kept; OptedOut: the numbers, in the form kept.
    QStringList numbers;

    friend bool operator==(const LeftOutGroup &a, const LeftOutGroup &b)
    {
        return a.reason == b.reason && a.numbers == b.numbers;
    }
};

struct Screening {
    qsizetype received = 0;      // the entries screened
    QStringList kept;            // what is sent and charged, in the order received
    QList<LeftOutGroup> leftOut; // one group per reason that left any out, in the order they were applied

    [[nodiscard]] bool allLeftOut() const { return received > 0 && kept.isEmpty(); }
};

// The entries of a comma-separated list: one more than its commas.
[[nodiscard]] qsizetype countEntries(QStringView list);

// Screens the request's comma-separated recipient list.
// Without [numbers]: exactly as the gateway always did: every usable entry kept as received
// (isUsableNumber: digits after an optional "+"), repeats included; the rest skipped, unnamed and
// uncounted, as they always were.
// With [numbers]: every non-empty entry to E.164 for the default region; one that cannot be a valid
// number is left out as NotValid, a later entry with the same E.164 form as Repeat.
[[nodiscard]] Screening screenRecipients(QStringView list, const NumberSettings &numbers);

// The same screening a few entries at a time, for a list too long to screen in one turn of the
// event loop.
class RecipientScreener
{
public:
    RecipientScreener(QString list, NumberSettings numbers);

    // Screens up to entries more of the list's entries; true once every entry is screened.
    bool step(qsizetype entries);
    // What the screening found; the screener is spent.
    [[nodiscard]] Screening take();

private:
    void screen(QStringView entry);

    QString m_list;
    NumberSettings m_numbers;
    qsizetype m_at = 0;
    bool m_done = false;
    QSet<QString> m_seen;
    Screening m_screening;
};

// A further screen: every kept number for which leave returns true moves to a group for reason
// (none when no number does). The order of the kept ones stays.
void leaveOut(Screening &screening, LeftOutReason reason, const std::function<bool(const QString &)> &leave);

// One progress line per group, in order, each "Progress: ..." and at most maxProgressLine characters:
//   "Progress: 1 number is not a valid number and was left out: 0770"
//   "Progress: 2 repeated numbers were dropped: each number is sent and charged once"
//   "Progress: 2 of 5 numbers were left out: they asked to receive no more messages"
[[nodiscard]] QStringList progressLines(const Screening &screening);
inline constexpr qsizetype maxProgressLine = 200;

// For the failure line when every number was left out: "every number was left out".
[[nodiscard]] QString allLeftOutReason(const Screening &screening);

} // namespace server
