/*
 * Turns inbound actions into their stored names and back through one table; an unknown name gives
 * nullopt.
 */
#include "inbound.h"

#include "names.h"

namespace server {
namespace {

// The lookup compares exactly, so "STOP" does not match "stop".
constexpr NameTable<InboundAction, 4> actionNames{{
    {InboundAction::Reply, u"reply"},
    {InboundAction::OptOut, u"stop"},
    {InboundAction::OptIn, u"start"},
    {InboundAction::Help, u"help"},
}};

} // namespace

QString inboundActionName(InboundAction action)
{
    return nameOf(actionNames, action);
}

std::optional<InboundAction> inboundActionFromName(QStringView name)
{
    return valueOf(actionNames, name);
}

} // namespace server
