// Where accepted messages go: one recipient row at a time, handed to a backend by the dispatcher.
#pragma once

#include "model/outgoing.h"

#include <QList>
#include <QObject>
#include <QString>

namespace server {

class DeliveryBackend : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    // How many more rows the backend takes now; the dispatcher never hands over more.
    [[nodiscard]] virtual int capacity() const = 0;
    virtual void submit(const Outgoing &message) = 0;
    // Rows taken from the queue together, in queue order; a backend may hand them on together.
    virtual void submitAll(const QList<Outgoing> &messages)
    {
        for (const Outgoing &message : messages)
            submit(message);
    }

signals:
    void submitted(qint64 id, const QString &reference); // the backend took it: state submitted
    void rejected(qint64 id, const QString &reason);     // permanent: state failed, credits back
    void deferred(qint64 id, const QString &reason);     // temporary: stays queued, retried with back-off
    void capacityChanged();
    // A delivery report for a row (from the Kannel delivery-report listener).
    void reported(qint64 id, server::ReportState state, const QString &reason);
};

} // namespace server
