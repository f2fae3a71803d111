// What the programs need from a terminal and the file system to take a password: a password file, and
// a prompt that does not echo. Never the command line, where other users can read it in the process list.
#pragma once

#include <QString>

#include <cstdio>

#include <optional>

namespace common {

// The first line of the file (up to its first CR or LF), read as UTF-8; nothing when it cannot be read,
// and then why says why when it is given.
[[nodiscard]] std::optional<QString> readPasswordFile(const QString &path, QString *why = nullptr);

// True when the file's group or other users may read it.
[[nodiscard]] bool readableByOthers(const QString &path);
// True when the file's group or other users may change it.
[[nodiscard]] bool writableByOthers(const QString &path);
// The warning for a password file that others may read or change (without the program's name), or
// nothing when it is its owner's alone.
[[nodiscard]] QString passwordFileWarning(const QString &path);
// The same for a file a service reads through its group (root's file, the service's group, mode 0640):
// the group of this process (any group, for root) may read it too, and nobody but the owner may change it.
[[nodiscard]] QString groupPasswordFileWarning(const QString &path);

[[nodiscard]] bool standardInputIsTerminal();

// Shows the prompt on standard error and reads one line from the terminal on standard input with
// echo off; echo comes back also when a signal ends the program meanwhile. Gives up after
// timeoutSeconds without an answer. Nothing when there is no answer.
[[nodiscard]] std::optional<QString> promptPassword(const QString &prompt, int timeoutSeconds);

// Writes the text to the stream in the terminal's encoding, at once (flushed).
void print(std::FILE *stream, const QString &text);

} // namespace common
