// Reading the settings file: whatever a file holds, the values read from it are written and read back
// unchanged, and values the program writes (host and port without a line end) come back as they were.
//
// Input: flags byte, then four fields: the file's text, a host, a port and the credits (a number, or
// any text taken as 32 bits).

#include "fuzzinput.h"

#include "common/numbers.h"
#include "settings/settingsfile.h"

using settings::Values;

namespace {

QByteArray shown(const Values &v)
{
    return "{host " + fuzz::shown(v.host) + ", port " + fuzz::shown(v.port) + ", credits "
        + QByteArray::number(v.credits) + '}';
}

qint32 creditsFrom(const QString &text)
{
    if (const std::optional<qint32> number = common::toInt32(text))
        return *number;
    quint32 bits = 0;
    for (const QChar ch : text)
        bits = bits * 65599u + ch.unicode();
    return qint32(bits);
}

void checkRoundTrip(const Values &written, const fuzz::Detail &where)
{
    const QString text = settings::format(written);
    Values read{QStringLiteral("old host"), QStringLiteral("old port"), 12345};
    FUZZ_CHECK(settings::parse(text, read), where() + "\nfile " + fuzz::shown(text));
    FUZZ_CHECK(read == written, where() + "\nfile " + fuzz::shown(text) + "\nread " + shown(read));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const fuzz::Input in = fuzz::readInput(data, size);
    const QStringList f = fuzz::fields(in.text, 4);

    const Values start{QStringLiteral("h0"), QStringLiteral("p0"), 7};
    Values fromFile = start;
    const bool complete = settings::parse(f[0], fromFile);
    const auto where = [&] { return "file " + fuzz::shown(f[0]) + "\nread " + shown(fromFile); };
    const auto hasLineEnd = [](const QString &value) { return value.contains(u'\r') || value.contains(u'\n'); };
    FUZZ_CHECK(!hasLineEnd(fromFile.host) && !hasLineEnd(fromFile.port), where);
    checkRoundTrip(fromFile, where);
    // Only a credits line can make the reading incomplete.
    FUZZ_CHECK(complete || f[0].contains(QStringLiteral("C:")), where);

    // A credits line that does not read as a number is passed over: the credits stay as the file's
    // own lines left them, and the lines after it are still read.
    Values passedOver = start;
    FUZZ_CHECK(!settings::parse(f[0] + QStringLiteral("\nC:x\rS:later\r\n"), passedOver), where);
    Values expected = fromFile;
    expected.host = QStringLiteral("later");
    FUZZ_CHECK(passedOver == expected, where() + "\npassed over " + shown(passedOver));

    QString host = f[1];
    QString port = f[2];
    for (QString *value : {&host, &port}) {
        value->remove(u'\r');
        value->remove(u'\n');
    }
    const Values typed{host, port, creditsFrom(f[3])};
    checkRoundTrip(typed, [&] { return "typed " + shown(typed); });
    return 0;
}
