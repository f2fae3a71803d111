// Where one recipient row stands, from accepted to its last word.
#pragma once

#include "outgoing.h"

#include <QString>

#include <optional>

namespace server {

enum class RowState {
    Queued,    // accepted; waiting for the backend (or being handed to it)
    Submitted, // the backend took it; waiting for a delivery report
    Delivered,
    Failed,     // refused by the backend or reported failed
    Expired,    // not handed on in time, or reported expired
    Unknown,    // a report that says neither
    Suppressed, // queued when its number asked to receive no more messages; credits given back
};

// "queued", "submitted", …: the state's name in the store and the report.
[[nodiscard]] QString rowStateName(RowState state);
[[nodiscard]] std::optional<RowState> rowStateFromName(QStringView name);

// The state a delivery report puts a row in; a buffered message is still on its way.
[[nodiscard]] RowState rowStateOf(ReportState report);

} // namespace server
