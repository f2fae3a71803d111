// The configuration velmora-gateway reads from a file holding TEXT, for tests of what a section
// means; *why says what is refused. The file is gone afterwards, so TEXT names no other file.
#pragma once

#include "admin/config.h"
#include "testfiles.h"

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <optional>

inline std::optional<server::GatewayConfig> readConfigText(const QByteArray &text, QString *why)
{
    const QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("gateway.ini"));
    if (!dir.isValid() || !testfiles::writeFile(path, text)) {
        *why = QStringLiteral("cannot write a configuration file for the test");
        return std::nullopt;
    }
    return server::readConfig(path, why);
}
