// velmora-send's command line: what it may hold, read into one struct, and the help that explains it.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace cli {

// One source of numbers for the numbers box, in the order given on the command line.
struct NumberSource {
    enum class Kind { Typed, File };
    Kind kind = Kind::Typed;
    QString value; // the --to text, or the --numbers file name

    friend bool operator==(const NumberSource &a, const NumberSource &b)
    {
        return a.kind == b.kind && a.value == b.value;
    }
};

struct Options {
    QString userName;
    QList<NumberSource> numbers;
    std::optional<QString> message;     // --message
    std::optional<QString> messageFile; // --message-file
    QString sender;
    bool flash = false;
    bool ringtone = false;
    std::optional<QString> server;
    std::optional<QString> port;           // checked to be a usable port number
    std::optional<bool> tls;               // --tls (or --tls-fingerprint) or --plain
    std::optional<QByteArray> fingerprint; // --tls-fingerprint, 32 bytes
    std::optional<QString> passwordFile;
    int replyTimeoutSeconds = 60;
    bool dryRun = false;
    bool trace = false;
};

struct CommandLine {
    enum class Action { Send, ShowHelp, ShowVersion, ShowUsage, UsageError };
    Action action = Action::UsageError;
    Options options;
    QString error; // why the command line was refused; never holds a password
};

// Reads the arguments, the program name first. Reads no file. No arguments at all shows the usage line.
[[nodiscard]] CommandLine parseCommandLine(const QStringList &arguments);

// The help's first line, what velmora-send prints when it is given nothing to do.
[[nodiscard]] QString usageLine();

[[nodiscard]] QString helpText();

} // namespace cli
