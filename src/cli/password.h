// Where velmora-send's password comes from: a file, the environment, or a prompt that does not echo.
// Never the command line, where other users can read it in the process list.
#pragma once

#include <QString>

#include <optional>

namespace cli {

// The first line of the file, read as UTF-8; nothing when it cannot be read.
[[nodiscard]] std::optional<QString> readPasswordFile(const QString &path);

// True when the file's group or other users may read it.
[[nodiscard]] bool readableByOthers(const QString &path);

[[nodiscard]] bool standardInputIsTerminal();

// Shows the prompt on standard error and reads one line from the terminal on standard input with
// echo off; echo comes back also when a signal ends the program meanwhile. Gives up after
// timeoutSeconds without an answer. Nothing when there is no answer.
[[nodiscard]] std::optional<QString> promptPassword(const QString &prompt, int timeoutSeconds);

} // namespace cli
