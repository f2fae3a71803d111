// The delivery-report parser: any query either gives nothing or a report for a positive row id with a
// short printable reason; a report written back as a query reads as the same report.
//
// Input: the raw query bytes, as the listener hands them over.

#include "fuzzinput.h"

#include "kannel/dlrreport.h"

namespace {

using namespace server;

QByteArray typeOf(ReportState state)
{
    switch (state) {
    case ReportState::Delivered:
        return "1";
    case ReportState::Expired:
        return "2";
    case ReportState::Buffered:
        return "4";
    case ReportState::Failed:
    case ReportState::Unknown:
        break;
    }
    return "16";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArrayView query(reinterpret_cast<const char *>(data), qsizetype(size));
    const std::optional<DeliveryReport> report = parseDeliveryReport(query);
    if (!report)
        return 0;
    const auto where
        = [&] { return "query " + query.toByteArray().toHex() + "\nreason " + fuzz::shown(report->reason); };
    FUZZ_CHECK(report->id > 0, where);
    FUZZ_CHECK(report->state != ReportState::Unknown, where);
    FUZZ_CHECK(report->reason.size() <= 200, where);
    for (const QChar ch : report->reason)
        FUZZ_CHECK(ch.isPrint(), where);
    FUZZ_CHECK(report->reason == report->reason.simplified(), where);
    if (report->state == ReportState::Delivered)
        FUZZ_CHECK(report->reason.isEmpty(), where);

    const QByteArray again = "answer=" + report->reason.toUtf8().toPercentEncoding() + "&type="
        + (report->acknowledgement ? QByteArray("8") : typeOf(report->state)) + "&id=" + QByteArray::number(report->id);
    FUZZ_CHECK(parseDeliveryReport(again) == report, [&] { return where() + "\nagain " + again; });
    return 0;
}
