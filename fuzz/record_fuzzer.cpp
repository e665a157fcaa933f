// The record reader on any payload: it reads no byte past the payload,
// refuses one shorter than 71 bytes, gives at most 50 characters of text, and
// writing the record read gives back the payload's 71 bytes (with the unused
// text bytes as they came).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "sync/SyncFormat.h"
#include "FuzzSupport.h"

using zentara::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::unique_ptr<char[]> payload = zentara::fuzz::exactCopy(data, size);

    const std::optional<zentara::TSyncRecord> record = zentara::parseRecord(payload.get(), size);
    if (size < zentara::kSyncRecordSize) {
        check(!record);
        return 0;
    }
    check(record.has_value());
    const QByteArray written = zentara::serialiseRecord(*record);
    check(written.size() == static_cast<qsizetype>(zentara::kSyncRecordSize));
    check(std::memcmp(written.constData(), payload.get(), zentara::kSyncRecordSize) == 0);

    const zentara::SyncRecordFields fields = zentara::recordFields(*record);
    check(fields.s.toLocal8Bit().size() <= 50 * 3); // at most 50 bytes, each at most one replacement character
    check(fields.pos == record->pos && fields.i == record->i);
    // Any date-time value is either a date of years 1 to 9999 or refused.
    if (const std::optional<QDate> date = zentara::dateFromDateTimeValue(fields.d))
        check(date->isValid() && date->year() >= 1 && date->year() <= 9999);
    return 0;
}
