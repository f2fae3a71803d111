#include "settingsfile.h"

#include "common/numbers.h"
#include "common/textfile.h"

namespace settings {

bool parse(QStringView text, Values &values)
{
    for (const QString &line : common::splitLines(text)) {
        const QStringView key = QStringView(line).left(2);
        const QString value = line.mid(2);
        if (key == u"S:") {
            values.host = value;
        } else if (key == u"P:") {
            values.port = value;
        } else if (key == u"C:") {
            const auto credits = common::toInt32(value);
            if (!credits)
                return false;
            values.credits = *credits;
        }
    }
    return true;
}

QString format(const Values &values)
{
    return common::joinValues({ QStringLiteral("S:") + values.host, QStringLiteral("P:") + values.port,
                                QStringLiteral("C:") + common::fromInt32(values.credits) });
}

QString filePath(const QString &folder)
{
    return folder + QStringLiteral("/velmora.ini");
}

} // namespace settings
