#pragma once
// The sync message's payloads: the kind code, the text, the 71-byte record
// and the date-time value the record carries. Pure functions over bytes; no
// window, no socket.
#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "media/Position.h"

namespace zentara {

// The kind of a sync message: the low-order byte of dwData.
enum TCopyDataKind : std::uint8_t {
    cdkString = 0,
    cdkImage = 1,
    cdkRecord = 2,
};

// Only the low-order byte of dwData names the kind (256 reads as cdkString).
constexpr std::uint8_t kindOf(std::uint32_t dwData)
{
    return static_cast<std::uint8_t>(dwData & 0xFFu);
}

// The record of a cdkRecord message, laid out exactly as it travels: packed,
// little-endian on the wire (serialiseRecord/parseRecord do the byte order, so
// the in-memory struct is only the layout's reference).
#pragma pack(push, 1)
struct TSyncRecord {
    std::uint8_t sLength = 0; // s: length byte, 0..50
    char s[50] = {};          // s: characters; bytes past sLength are zero
    std::int32_t i = 0;
    double d = 0.0;           // date-time value (days since 1899-12-30, local)
    std::int64_t pos = 0;     // a Position
};
#pragma pack(pop)

constexpr std::size_t kSyncRecordSize = 71;
constexpr std::size_t kSyncRecordMaxText = 50;
static_assert(sizeof(TSyncRecord) == kSyncRecordSize);
static_assert(offsetof(TSyncRecord, sLength) == 0);
static_assert(offsetof(TSyncRecord, s) == 1);
static_assert(offsetof(TSyncRecord, i) == 51);
static_assert(offsetof(TSyncRecord, d) == 55);
static_assert(offsetof(TSyncRecord, pos) == 63);

// The record's four values as the program uses them.
struct SyncRecordFields {
    QString s;
    std::int32_t i = 0;
    double d = 0.0;
    Position pos = 0;
};

// A record from its fields: s in the local 8-bit code page, cut to 50 bytes,
// the rest of its 50 bytes zero.
TSyncRecord makeRecord(const SyncRecordFields &fields);
// The 71 bytes of a record.
QByteArray serialiseRecord(const TSyncRecord &record);

// The record in a payload. Never reads past `size` bytes. A payload shorter
// than 71 bytes is no record: nullopt. Bytes after the 71st are ignored.
std::optional<TSyncRecord> parseRecord(const char *data, std::size_t size);
inline std::optional<TSyncRecord> parseRecord(const QByteArray &payload)
{
    return parseRecord(payload.constData(), static_cast<std::size_t>(payload.size()));
}

// The characters of s: as many as the length byte says, at most 50.
QString recordText(const TSyncRecord &record);
// All four values of a record.
SyncRecordFields recordFields(const TSyncRecord &record);

// A cdkString payload: the text's bytes in the local 8-bit code page and one
// NUL, which cbData counts.
QByteArray stringPayload(const QString &text);
// The text of a cdkString payload: the bytes before the first NUL within
// `size` bytes, or all of them when there is none.
QString stringFromPayload(const char *data, std::size_t size);
inline QString stringFromPayload(const QByteArray &payload)
{
    return stringFromPayload(payload.constData(), static_cast<std::size_t>(payload.size()));
}

// Date-time values: days since 1899-12-30 00:00 local time, the fraction the
// time of day. Before day 0 the whole part is negative and the fraction still
// counts forward from midnight (-1.25 is 1899-12-29 06:00).
double toDateTimeValue(const QDateTime &localTime);
// To the millisecond; nullopt when the value is no finite date of years 1 to
// 9999.
std::optional<QDateTime> fromDateTimeValue(double value);
// The date part of a date-time value, with the same range.
std::optional<QDate> dateFromDateTimeValue(double value);

} // namespace zentara
