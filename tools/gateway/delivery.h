// Where accepted messages go: one recipient row at a time, handed to a backend by the dispatcher.
#pragma once

#include "request.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>

namespace gatewaytool {

struct Outgoing {
    qint64 id = 0;              // the recipient row in the store
    qint64 message = 0;         // the accepted message the row belongs to
    QDateTime accepted;         // when the gateway accepted the message (UTC)
    QString account;
    QString sender;
    QString recipient;
    MessageKind kind = MessageKind::Text;
    QString text;               // decoded from Windows-1252, as the client sent it
};

enum class ReportState { Delivered, Failed, Buffered, Expired, Unknown };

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
    void submitted(qint64 id, const QString &reference);  // the backend took it: state submitted
    void rejected(qint64 id, const QString &reason);      // permanent: state failed, credits back
    void deferred(qint64 id, const QString &reason);      // temporary: stays queued, retried with back-off
    void capacityChanged();
    // A delivery report for a row (from the Kannel delivery-report listener).
    void reported(qint64 id, gatewaytool::ReportState state, const QString &reason);
};

} // namespace gatewaytool
