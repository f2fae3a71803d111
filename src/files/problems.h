// What the user reads when a number or message file cannot be read or saved: one text for the
// window's message box and for velmora-send alike.
#pragma once

#include <QString>

namespace files {

// path as the user chose it; reason in the system's words, as common::readTextFile gives it.
[[nodiscard]] QString readProblem(const QString &path, const QString &reason);
[[nodiscard]] QString saveProblem(const QString &path, const QString &reason);

} // namespace files
