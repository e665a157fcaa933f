/*
 * Translates between the program's values and the payload bytes of a sync message. Outgoing fields
 * become a record and then wire bytes; incoming bytes are checked for length, parsed into a record
 * and read back as fields. Text and date-time values have their own pairs of functions. Failure to
 * parse or convert is reported as nullopt, and there is no shared state.
 */
#include "SyncFormat.h"

#include <QtEndian>
#include <algorithm>
#include <cmath>
#include <cstring>

namespace zentara {

namespace {

constexpr qint64 kMsPerDay = 86'400'000;

QDate dayZero()
{
    return QDate(1899, 12, 30);
}

} // namespace

TSyncRecord makeRecord(const SyncRecordFields &fields)
{
    TSyncRecord record;
    // The cut comes after encoding because the limit counts bytes: in UTF-8, 30 two-byte
    // characters make 60 bytes, of which the first 50 stay. The length therefore also fits its
    // single byte.
    const QByteArray text = fields.s.toLocal8Bit().left(static_cast<qsizetype>(kSyncRecordMaxText));
    record.sLength = static_cast<std::uint8_t>(text.size());
    std::memcpy(record.s, text.constData(), static_cast<std::size_t>(text.size()));
    record.i = fields.i;
    record.d = fields.d;
    record.pos = fields.pos;
    return record;
}

QByteArray serialiseRecord(const TSyncRecord &record)
{
    QByteArray bytes(static_cast<qsizetype>(kSyncRecordSize), '\0');
    auto *out = reinterpret_cast<uchar *>(bytes.data());
    out[offsetof(TSyncRecord, sLength)] = record.sLength;
    std::memcpy(out + offsetof(TSyncRecord, s), record.s, sizeof record.s);
    qToLittleEndian<qint32>(record.i, out + offsetof(TSyncRecord, i));
    std::uint64_t dBits;
    // The double's bits are copied into an integer of the same size so that the byte order can be
    // set without changing the value; parseRecord does the reverse.
    std::memcpy(&dBits, &record.d, sizeof dBits);
    qToLittleEndian<quint64>(dBits, out + offsetof(TSyncRecord, d));
    qToLittleEndian<qint64>(record.pos, out + offsetof(TSyncRecord, pos));
    return bytes;
}

std::optional<TSyncRecord> parseRecord(const char *data, std::size_t size)
{
    if (size < kSyncRecordSize || !data)
        return std::nullopt;
    const auto *in = reinterpret_cast<const uchar *>(data);
    TSyncRecord record;
    // Taken as received, even above 50; recordText limits it when the text is read.
    record.sLength = in[offsetof(TSyncRecord, sLength)];
    std::memcpy(record.s, in + offsetof(TSyncRecord, s), sizeof record.s);
    record.i = qFromLittleEndian<qint32>(in + offsetof(TSyncRecord, i));
    const quint64 dBits = qFromLittleEndian<quint64>(in + offsetof(TSyncRecord, d));
    std::memcpy(&record.d, &dBits, sizeof record.d);
    record.pos = qFromLittleEndian<qint64>(in + offsetof(TSyncRecord, pos));
    return record;
}

QString recordText(const TSyncRecord &record)
{
    // Without this limit a length byte of 200 would read past the 50-byte array into the other
    // fields and beyond.
    const std::size_t n = std::min<std::size_t>(record.sLength, kSyncRecordMaxText);
    return QString::fromLocal8Bit(record.s, static_cast<qsizetype>(n));
}

SyncRecordFields recordFields(const TSyncRecord &record)
{
    return {recordText(record), record.i, record.d, record.pos};
}

QByteArray stringPayload(const QString &text)
{
    QByteArray bytes = text.toLocal8Bit();
    bytes.append('\0');
    return bytes;
}

QString stringFromPayload(const char *data, std::size_t size)
{
    if (!data || size == 0)
        return {};
    // The search is bounded by size, so a payload without a NUL is used whole. The three bytes
    // made from "ab" come back as two characters.
    const void *nul = std::memchr(data, '\0', size);
    const std::size_t n = nul ? static_cast<std::size_t>(static_cast<const char *>(nul) - data) : size;
    return QString::fromLocal8Bit(data, static_cast<qsizetype>(n));
}

double toDateTimeValue(const QDateTime &localTime)
{
    const QDateTime local = localTime.toLocalTime();
    const qint64 days = dayZero().daysTo(local.date());
    const double fraction = static_cast<double>(local.time().msecsSinceStartOfDay()) / kMsPerDay;
    // Before day 0 the fraction is subtracted, so that its size still gives the time of day: noon
    // on 1899-12-28 has days -2 and fraction 0.5, which gives -2.5.
    return days >= 0 ? static_cast<double>(days) + fraction : static_cast<double>(days) - fraction;
}

namespace {

struct DayAndTime {
    QDate date;
    int msOfDay = 0;
};

// Rounded to the millisecond first, so that 23:59:59.9996 is the next day.
std::optional<DayAndTime> splitDateTimeValue(double value)
{
    // 0001-01-01 is day -693593, 9999-12-31 day 2958465.
    if (!std::isfinite(value) || value <= -693595.0 || value >= 2958467.0)
        return std::nullopt;
    // The range test above must come first: it rejects NaN and infinity and keeps this product
    // well within 64 bits.
    const qint64 totalMs = std::llround(value * static_cast<double>(kMsPerDay));
    const qint64 days = totalMs / kMsPerDay; // towards zero: the whole part
    // The remainder takes the sign of the total, so the sign is dropped. For -2.5 the total is
    // -216,000,000 ms: days is -2 and the remainder -43,200,000, which becomes 12:00. Likewise
    // -0.25 and 0.25 both give 06:00 on day 0.
    const qint64 msOfDay = std::abs(totalMs % kMsPerDay);
    const QDate date = dayZero().addDays(days);
    // The numeric range is slightly wider than the calendar one, so the date itself settles the
    // edges: 2958466.0 passes above but falls in year 10000.
    if (!date.isValid() || date.year() < 1 || date.year() > 9999)
        return std::nullopt;
    return DayAndTime{date, static_cast<int>(msOfDay)};
}

} // namespace

std::optional<QDateTime> fromDateTimeValue(double value)
{
    const std::optional<DayAndTime> split = splitDateTimeValue(value);
    if (!split)
        return std::nullopt;
    return QDateTime(split->date, QTime::fromMSecsSinceStartOfDay(split->msOfDay), Qt::LocalTime);
}

std::optional<QDate> dateFromDateTimeValue(double value)
{
    const std::optional<DayAndTime> split = splitDateTimeValue(value);
    if (!split)
        return std::nullopt;
    // Taken straight from the split, so no local date-time has to be built for it.
    return split->date;
}

} // namespace zentara
