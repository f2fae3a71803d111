// The incoming side of the gateway: each message Kannel hands over is classified, stored with its
// effect (an opt-out, an opt-in) and answered with its confirmation, before Kannel hears it was taken.
#pragma once

#include "rules.h"

#include "ledger/store.h"

#include <QObject>

#include <functional>

namespace server {

class InboundDesk : public QObject
{
    Q_OBJECT
public:
    // numberForm turns the sender into the form the store keeps its numbers in (none: as received).
    using NumberForm = std::function<QString(const QString &number)>;

    InboundDesk(Store &store, const InboundSettings &settings, NumberForm numberForm = {}, QObject *parent = nullptr);

    // True once the message and its effect are in the store; false when the store failed (then
    // nothing was kept, and Kannel should be told so).
    bool take(const InboundMessage &message);

signals:
    // A confirmation was queued: the dispatcher has a row to send.
    void queued();
    void logLine(const QString &line);

private:
    Store &m_store;
    InboundSettings m_settings;
    NumberForm m_numberForm;
};

} // namespace server
