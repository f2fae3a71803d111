/*
 * Converts message kinds and codings to names and back, one table for each enum, so both
 * directions agree.
 */
#include "message.h"

#include "names.h"

namespace server {
namespace {

// Stored rows hold these names: after a rename, kindFromName() no longer knows the old ones, and
// Queue::takeDue() reads them as Text.
constexpr NameTable<MessageKind, 3> kindNames{{
    {MessageKind::Text, u"text"},
    {MessageKind::Flash, u"flash"},
    {MessageKind::Ringtone, u"ringtone"},
}};

constexpr NameTable<Coding, 3> codingNames{{
    {Coding::Gsm7, u"gsm7"},
    {Coding::Ucs2, u"ucs2"},
    {Coding::Binary, u"8bit"},
}};

} // namespace

QString kindName(MessageKind kind)
{
    return nameOf(kindNames, kind);
}

std::optional<MessageKind> kindFromName(QStringView name)
{
    return valueOf(kindNames, name);
}

QString codingName(Coding coding)
{
    return nameOf(codingNames, coding);
}

std::optional<Coding> codingFromName(QStringView name)
{
    return valueOf(codingNames, name);
}

} // namespace server
