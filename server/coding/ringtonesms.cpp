#include "ringtonesms.h"

#include "common/codepage.h"

#include <QTemporaryFile>

#include <gammu.h>

#include <algorithm>
#include <memory>

namespace server {
namespace {

QString gammuError(GSM_Error error)
{
    return QString::fromUtf8(GSM_ErrorString(error));
}

// libgammu reads ringtones only from files, so the text goes through a private temporary file.
QString readRingtone(const QString &rtttl, GSM_Ringtone &ringtone)
{
    QTemporaryFile file;
    if (!file.open())
        return QStringLiteral("the ringtone cannot be converted here (no temporary file)");
    // libgammu's reader drops a last note that no line end follows.
    const QByteArray bytes = common::toCodePage(rtttl) + '\n';
    if (file.write(bytes) != bytes.size() || !file.flush())
        return QStringLiteral("the ringtone cannot be converted here (no temporary file)");
    QByteArray name = QFile::encodeName(file.fileName());
    const GSM_Error error = GSM_ReadRingtoneFile(name.data(), &ringtone);
    if (error != ERR_NONE)
        return QStringLiteral("the ringtone is not a valid RTTTL ringtone (%1)").arg(gammuError(error));
    // A text that starts like a MIDI or other binary file is read as that: not an RTTTL ringtone.
    if (ringtone.Format != RING_NOTETONE)
        return QStringLiteral("the ringtone is not a valid RTTTL ringtone");
    return {};
}

} // namespace

RingtoneSms encodeRingtone(const QString &rtttl)
{
    RingtoneSms result;
    // libgammu reads the file as C text: it stops at a NUL and takes what came before (nothing, for a
    // leading one) as a tune without notes; other control characters are never part of RTTTL.
    const bool control = std::any_of(rtttl.cbegin(), rtttl.cend(), [](QChar ch) {
        return ch.category() == QChar::Other_Control && ch != u'\t' && ch != u'\r' && ch != u'\n';
    });
    if (control) {
        result.refusal = QStringLiteral("the ringtone holds control characters, which RTTTL never does");
        return result;
    }
    // Both structures are large (tens of kilobytes): on the heap, zeroed as libgammu expects.
    auto ringtone = std::make_unique<GSM_Ringtone>();
    *ringtone = {};
    result.refusal = readRingtone(rtttl, *ringtone);
    if (!result.refusal.isEmpty())
        return result;

    GSM_MultiPartSMSInfo info;
    GSM_ClearMultiPartSMSInfo(&info);
    info.EntriesNum = 1;
    info.Entries[0].ID = SMS_NokiaRingtoneLong;
    info.Entries[0].Ringtone = ringtone.get();
    auto sms = std::make_unique<GSM_MultiSMSMessage>();
    *sms = {};
    const GSM_Error error = GSM_EncodeMultiPartSMS(GSM_GetGlobalDebug(), &info, sms.get());
    if (error != ERR_NONE) {
        result.refusal = QStringLiteral("the ringtone cannot be converted (%1)").arg(gammuError(error));
        return result;
    }
    // libgammu quietly drops the notes that do not fit: refuse rather than send a shorter tune.
    if (info.Entries[0].RingtoneNotes < ringtone->NoteTone.NrCommands) {
        result.refusal = QStringLiteral("the ringtone is too long: %1 of its %2 notes fit in SMS")
                             .arg(info.Entries[0].RingtoneNotes)
                             .arg(ringtone->NoteTone.NrCommands);
        return result;
    }
    for (int i = 0; i < sms->Number; ++i) {
        const GSM_SMSMessage &part = sms->SMS[i];
        result.parts.append({QByteArray(reinterpret_cast<const char *>(part.UDH.Text), part.UDH.Length),
                             QByteArray(reinterpret_cast<const char *>(part.Text), part.Length)});
    }
    return result;
}

} // namespace server
