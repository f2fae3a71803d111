/*
 * Keeps the names of the row states in one table that serves both directions, and turns a delivery
 * report into the state its row moves to.
 */
#include "rowstate.h"

#include "names.h"

namespace server {
namespace {

constexpr NameTable<RowState, 7> rowStateNames{{
    {RowState::Queued, u"queued"},
    {RowState::Submitted, u"submitted"},
    {RowState::Delivered, u"delivered"},
    {RowState::Failed, u"failed"},
    {RowState::Expired, u"expired"},
    {RowState::Unknown, u"unknown"},
    {RowState::Suppressed, u"suppressed"},
}};

} // namespace

QString rowStateName(RowState state)
{
    return nameOf(rowStateNames, state);
}

std::optional<RowState> rowStateFromName(QStringView name)
{
    return valueOf(rowStateNames, name);
}

RowState rowStateOf(ReportState report)
{
    // With no default label, a compiler that checks switches can point out a report state added
    // without a case; Unknown leaves the switch for the return below.
    switch (report) {
    case ReportState::Delivered:
        return RowState::Delivered;
    case ReportState::Failed:
        return RowState::Failed;
    case ReportState::Buffered:
        return RowState::Submitted;
    case ReportState::Expired:
        return RowState::Expired;
    case ReportState::Unknown:
        break;
    }
    return RowState::Unknown;
}

} // namespace server
