#include "settingsfile.h"

#include "common/numbers.h"
#include "common/textfile.h"

#include <QDir>

namespace settings {

bool parse(QStringView text, Values &values)
{
    bool creditsRead = true;
    for (const QString &line : common::splitLines(text)) {
        const QStringView key = QStringView(line).left(2);
        const QString value = line.mid(2);
        if (key == u"S:") {
            values.host = value;
        } else if (key == u"P:") {
            values.port = value;
        } else if (key == u"C:") {
            // A count that is no number must not cost the server and port of the same file.
            const auto credits = common::toInt32(value);
            if (credits)
                values.credits = *credits;
            else
                creditsRead = false;
        }
    }
    return creditsRead;
}

QString format(const Values &values)
{
    return common::joinValues({QStringLiteral("S:") + values.host, QStringLiteral("P:") + values.port,
                               QStringLiteral("C:") + common::fromInt32(values.credits)});
}

QString writeProblem(const QString &path, const QString &reason)
{
    return QStringLiteral("The settings could not be saved to \"%1\": %2. The server, the port and the credits "
                          "of this session will not be there at the next start.")
        .arg(QDir::toNativeSeparators(path), reason);
}

QString filePath(const QString &folder)
{
    return folder + QStringLiteral("/velmora.ini");
}

} // namespace settings
