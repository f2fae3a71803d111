// The store's side of incoming messages, on SQLite and PostgreSQL: an opt-out belongs to the account
// that last sent to the number (else to every account), sends leave its number out and charge nothing
// for it, queued rows to it become suppressed with their credits back, an opt-in lifts it, and a
// confirmation goes back at most once a day.
#include "auth/passwords.h"
#include "inbound/desk.h"
#include "ledger/store.h"
#include "storeplaces.h"
#include "storesteps.h"

#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace server;

// Runs each test once per storage backend, on a store opened for that test and given two accounts
// of 100 credits. Sends enter through send(); incoming messages enter through take(), which
// classifies the text, picks the reply and hands both to the store with a callback that names the
// account. The tests then read the effects back from the books, the queue and the opt-out list.
// m_settings is shared state: a test may change it before it calls take(), and init() sets the
// defaults again.
class TestInbox : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void initTestCase_data();
    void init();
    void cleanup();

    void stopBelongsToLastSender();
    void stopWithoutRecentSendStopsEveryAccount();
    void everyNumberLeftOutChargesNothing();
    void stopSuppressesQueuedRowsWithCreditsBack();
    void startLiftsTheOptOut();
    void confirmsOncePerNumberAndKeywordADay();
    void repliesAndTurnedOffConfirmationsQueueNothing();
    void operatorAddsAndRemovesOptOuts();

private:
    Verdict send(const QString &account, const QString &numbers);
    InboundOutcome take(const QString &from, const QString &text);
    qint64 credits(const QString &account);
    QList<ReportRow> rowsTo(const QString &number);

    // Declared before the store and so destroyed after it: the directory with the SQLite file
    // outlives whatever has that file open.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<Store> m_store;
    std::unique_ptr<InboundDesk> m_desk;
    InboundSettings m_settings;
};

void TestInbox::initTestCase()
{
    QVERIFY(initPasswords());
}

// Global data: QtTest runs each test function once per row here, with init() and cleanup() around
// each run.
void TestInbox::initTestCase_data()
{
    QTest::addColumn<bool>("postgres");
    QTest::newRow("sqlite") << false;
    QTest::newRow("postgresql") << true;
}

void TestInbox::init()
{
    QFETCH_GLOBAL(bool, postgres);
    // Replacing the pointer deletes the previous run's directory, which is why cleanup() must have
    // closed the store by then.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    StoreSettings settings;
    settings.path = m_dir->filePath(QStringLiteral("store.db"));
    if (postgres) {
        std::optional<StoreSettings> place;
        VELMORA_STORE_PLACE(place);
        // Replaces the settings as a whole, so the SQLite path set above no longer counts.
        settings = *place;
    }
    m_store = std::make_unique<Store>();
    QString why;
    QVERIFY2(m_store->open(settings, &why), qPrintable(why));
    // The 100 credits are the base of the sums below, such as 97 after the shop has paid for three
    // numbers.
    for (const char *name : {"shop", "club"})
        QCOMPARE(m_store->books().addAccount(QLatin1String(name), hashPassword(QStringLiteral("pw"), HashCost::Minimal),
                                             100),
                 Books::Change::Done);
    m_settings = InboundSettings();
    m_desk = std::make_unique<InboundDesk>(*m_store, m_settings);
}

void TestInbox::cleanup()
{
    // The desk was made from *m_store, so it goes first and never finds the store gone.
    m_desk.reset();
    m_store.reset();
}

Verdict TestInbox::send(const QString &account, const QString &numbers)
{
    return storesteps::accept(
        *m_store,
        {account, QStringLiteral("pw"), numbers, QStringLiteral("Sale"), QStringLiteral("Shop"), false, false});
}

// Chains classify(), replyFor() and the store's take(). If the store fails, the outcome has id -1,
// which a check for id > 0 tells from a stored message.
InboundOutcome TestInbox::take(const QString &from, const QString &text)
{
    const InboundAction action = classify(text, m_settings);
    const QString reply = replyFor(action, m_settings);
    // An empty reply means no confirmation is passed on, which is how a cleared stopReply turns
    // the answer off.
    const std::optional<Confirmation> confirmation
        = reply.isEmpty() ? std::nullopt : std::optional<Confirmation>(Confirmation{reply, Coding::Gsm7, 1});
    // A local copy, so that the callback captures the plain number and not this object.
    const qint64 window = m_settings.attributionWindowMs;
    return m_store->inbox()
        .take(
            {from, QStringLiteral("60123"), text, 0}, action,
            [window](const std::optional<LastSend> &last) { return attributedAccount(last, nowMs(), window); },
            confirmation)
        .value_or(InboundOutcome{-1, {}, 0, false});
}

// Gives -1 for an unknown account or a failed read, so neither can pass for a balance of zero.
qint64 TestInbox::credits(const QString &account)
{
    for (const AccountEntry &entry : m_store->books().accounts().value_or(QList<AccountEntry>())) {
        if (entry.name == account)
            return entry.credits;
    }
    return -1;
}

// Filters by number alone, so the confirmations, which belong to no account, are found along with
// the accounts' own rows.
QList<ReportRow> TestInbox::rowsTo(const QString &number)
{
    QList<ReportRow> rows;
    for (const ReportRow &row : m_store->books().report({}, {}).value_or(QList<ReportRow>())) {
        if (row.recipient == number)
            rows.append(row);
    }
    return rows;
}

void TestInbox::stopBelongsToLastSender()
{
    // The club sends first and the shop second, so the STOP must go to the shop. Its blanks and
    // mixed case must not matter.
    QCOMPARE(send("club", "07700900001").code, Result::Accepted);
    QCOMPARE(send("shop", "07700900001,07700900002").code, Result::Accepted);
    const InboundOutcome outcome = take("07700900001", " Stop ");
    QVERIFY(outcome.id > 0);
    QCOMPARE(outcome.account, QStringLiteral("shop"));
    QCOMPARE(m_store->inbox().optOuts({}, {}).value_or(QList<OptOutEntry>()).size(), 1);

    // Three numbers less the one opted out leaves two, at one credit each.
    const Verdict shop = send("shop", "07700900001,07700900002,07700900003");
    QCOMPARE(shop.code, Result::Accepted);
    QCOMPARE(shop.recipients, QStringList({"07700900002", "07700900003"}));
    QCOMPARE(shop.cost, 2);
    QCOMPARE(shop.progress,
             QStringList{"Progress: 1 of 3 numbers was left out: they asked to receive no more messages"});
    // The opt-out is the shop's: the club still reaches the number.
    const Verdict club = send("club", "07700900001");
    QCOMPARE(club.code, Result::Accepted);
    QCOMPARE(club.progress, QStringList());
}

void TestInbox::stopWithoutRecentSendStopsEveryAccount()
{
    // Nobody has sent to this number, so the opt-out gets the empty account, which stands for
    // every account.
    QCOMPARE(take("07700900001", "STOPALL").account, QString());
    for (const char *account : {"shop", "club"}) {
        const Verdict verdict = send(QLatin1String(account), "07700900001,07700900002,07700900003");
        QCOMPARE(verdict.recipients, QStringList({"07700900002", "07700900003"}));
    }
    // A send older than the window does not make the STOP that account's.
    m_settings.attributionWindowMs = 0;
    QCOMPARE(send("shop", "07700900004").code, Result::Accepted);
    // Lets the millisecond clock move on, so that the send is clearly older than the empty window.
    QTest::qWait(5);
    QCOMPARE(take("07700900004", "STOP").account, QString());
}

void TestInbox::everyNumberLeftOutChargesNothing()
{
    QCOMPARE(take("07700900001", "STOP").account, QString());
    // END counts as a STOP too.
    QCOMPARE(take("07700900002", "END").account, QString());
    const Verdict verdict = send("shop", "07700900001,07700900002");
    QCOMPARE(verdict.code, Result::NoRecipient);
    QCOMPARE(verdict.reason, QStringLiteral("every number asked to receive no more messages, no credits taken"));
    QCOMPARE(credits("shop"), 100);
    QCOMPARE(rowsTo("07700900002").size(), 1); // the STOP's confirmation only
}

void TestInbox::stopSuppressesQueuedRowsWithCreditsBack()
{
    QCOMPARE(send("shop", "07700900001,07700900002").code, Result::Accepted);
    QCOMPARE(send("club", "07700900001").code, Result::Accepted);
    QCOMPARE(send("shop", "07700900001").code, Result::Accepted);
    // 100 less two numbers and then one more. The club pays for its own row and stands at 99.
    QCOMPARE(credits("shop"), 97);
    // The first row is being handed on right now: it cannot be called back.
    QCOMPARE(m_store->queue().takeDue(1, nowMs()).rows.size(), 1);
    const InboundOutcome outcome = take("07700900001", "stop");
    QCOMPARE(outcome.account, QStringLiteral("shop"));
    // The shop has two rows to this number. One is already taken, so one is suppressed and its
    // credit takes the balance from 97 to 98.
    QCOMPARE(outcome.suppressed, 1);
    QCOMPARE(credits("shop"), 98);
    QCOMPARE(credits("club"), 99);
    QStringList states;
    for (const ReportRow &row : rowsTo("07700900001"))
        states.append(row.account + u' ' + rowStateName(row.state));
    // The row handed on still reads as queued. The last entry is the confirmation, whose empty
    // account leaves the leading blank.
    QCOMPARE(states, QStringList({"shop queued", "club queued", "shop suppressed", " queued"}));
    QCOMPARE(m_store->inbox().inbound({}).value_or(QList<InboundRow>()).constFirst().suppressed, 1);
    // The shop's row to the other number is not touched by this STOP.
    QCOMPARE(rowsTo("07700900002").constFirst().state, RowState::Queued);
}

void TestInbox::startLiftsTheOptOut()
{
    QCOMPARE(send("shop", "07700900001").code, Result::Accepted);
    QCOMPARE(take("07700900001", "STOP").account, QStringLiteral("shop"));
    QCOMPARE(send("shop", "07700900001").code, Result::NoRecipient);
    QCOMPARE(take("07700900001", "start").account, QStringLiteral("shop"));
    // The fallback holds one entry, so a failed read cannot pass for an empty list.
    QCOMPARE(m_store->inbox().optOuts({}, {}).value_or(QList<OptOutEntry>{{}}), QList<OptOutEntry>());
    const Verdict verdict = send("shop", "07700900001");
    QCOMPARE(verdict.code, Result::Accepted);
    QCOMPARE(verdict.progress, QStringList());

    // The START answers the customer's last STOP, though another account sent to them since.
    QCOMPARE(take("07700900001", "STOP").account, QStringLiteral("shop"));
    QCOMPARE(send("club", "07700900001").code, Result::Accepted);
    // The message itself is put down to the club, the last sender, yet the opt-out it lifts is the
    // shop's.
    QCOMPARE(take("07700900001", "START").account, QStringLiteral("club"));
    QCOMPARE(m_store->inbox().optOuts({}, {}).value_or(QList<OptOutEntry>{{}}), QList<OptOutEntry>());
    QCOMPARE(send("shop", "07700900001").progress, QStringList());
}

void TestInbox::confirmsOncePerNumberAndKeywordADay()
{
    QVERIFY(take("07700900001", "STOP").answered);
    QVERIFY(!take("07700900001", "stop").answered);
    QVERIFY(take("07700900001", "START").answered);
    QVERIFY(take("07700900001", "HELP").answered);
    QVERIFY(!take("07700900001", "Help").answered);
    QVERIFY(take("07700900002", "HELP").answered);
    const QList<ReportRow> rows = rowsTo("07700900001");
    // One row each for STOP, START and HELP; the repeated "stop" and "Help" add none.
    QCOMPARE(rows.size(), 3);
    for (const ReportRow &row : rows) {
        // Free, from the number the customer wrote to, under no account; a second STOP leaves the
        // first one's confirmation waiting to go.
        QCOMPARE(row.state, RowState::Queued);
        QCOMPARE(row.credits, 0);
        QCOMPARE(row.account, QString());
        QCOMPARE(row.sender, QStringLiteral("60123"));
    }
    QCOMPARE(rows.at(2).text, InboundSettings().helpReply);
    // The unanswered messages are stored as well: five from the first number and one from the
    // second.
    QCOMPARE(m_store->inbox().inbound({}).value_or(QList<InboundRow>()).size(), 6);
}

void TestInbox::repliesAndTurnedOffConfirmationsQueueNothing()
{
    m_settings.stopReply.clear();
    const InboundOutcome stop = take("07700900001", "STOP");
    QVERIFY(!stop.answered);
    const InboundOutcome reply = take("07700900001", "Thanks, see you Saturday");
    QVERIFY(!reply.answered);
    QCOMPARE(rowsTo("07700900001").size(), 0);
    const QList<InboundRow> rows = m_store->inbox().inbound({}).value_or(QList<InboundRow>());
    // Both messages are kept although neither is answered, in the order they came in.
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows.at(1).action, InboundAction::Reply);
    QCOMPARE(rows.at(1).text, QStringLiteral("Thanks, see you Saturday"));
    QCOMPARE(rows.at(1).to, QStringLiteral("60123"));
}

void TestInbox::operatorAddsAndRemovesOptOuts()
{
    QCOMPARE(send("shop", "07700900001").code, Result::Accepted);
    // True means the opt-out was added, and false, as in the next call, that it was there already.
    QCOMPARE(m_store->inbox().addOptOut("07700900001", "shop"), std::optional<bool>(true));
    QCOMPARE(m_store->inbox().addOptOut("07700900001", "shop"), std::optional<bool>(false));
    QCOMPARE(rowsTo("07700900001").constFirst().state, RowState::Suppressed);
    // The send cost one credit, and suppressing its queued row gave that credit back.
    QCOMPARE(credits("shop"), 100);
    QCOMPARE(send("shop", "07700900001").code, Result::NoRecipient);
    QCOMPARE(send("club", "07700900001").code, Result::Accepted);
    // The empty account is an entry of its own: removing it finds nothing and leaves the shop's
    // opt-out standing.
    QCOMPARE(m_store->inbox().removeOptOut("07700900001", ""), std::optional<bool>(false));
    QCOMPARE(m_store->inbox().removeOptOut("07700900001", "shop"), std::optional<bool>(true));
    QCOMPARE(send("shop", "07700900001").code, Result::Accepted);
}

QTEST_GUILESS_MAIN(TestInbox)
#include "tst_inbox.moc"
