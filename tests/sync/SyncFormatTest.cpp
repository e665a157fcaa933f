// The payloads and the envelope, byte by byte.
#include <QBuffer>
#include <QImage>
#include <QtEndian>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>

#include "SyncTestSupport.h"
#include "media/Errors.h"
#include "sync/SyncEnvelope.h"
#include "sync/SyncFormat.h"
#include "sync/SyncImage.h"

using namespace zentara;

namespace {

// Builds the serialised record most tests here start from: text and integer are fixed at "Hello
// Receiver" and 1973, so a test varies just the position and the double.
QByteArray masterRecordBytes(Position pos, double d)
{
    return serialiseRecord(makeRecord({QStringLiteral("Hello Receiver"), 1973, d, pos}));
}

// Runs f and hands back the message of the Exception it throws, so a table can compare error
// texts. Other exception types pass through to the test framework. The "<no error>" text makes a
// call that did not throw fail the comparison with a readable value.
QString messageOf(const std::function<void()> &f)
{
    try {
        f();
    } catch (const Exception &e) {
        return e.message();
    }
    return QStringLiteral("<no error>");
}

} // namespace

TEST(SyncRecord, MasterRecordHasTheFixedLayout)
{
    const double d = 45000.5;
    // The sum is 5,158,719,365, which needs more than 32 bits, and its bytes differ enough that a
    // truncated or byte-swapped position cannot compare equal.
    const Position pos = 830'000'000 + 0x0102030405LL;
    const QByteArray bytes = masterRecordBytes(pos, d);
    // 71 is 1 length byte + 50 text bytes + 4 for the integer + 8 for the double + 8 for the
    // position, with no padding. It is an ASSERT because the reads below go to fixed offsets up to
    // byte 70.
    ASSERT_EQ(bytes.size(), 71);
    EXPECT_EQ(static_cast<quint8>(bytes[0]), 14);
    EXPECT_EQ(bytes.mid(1, 14), QByteArray("Hello Receiver"));
    EXPECT_EQ(bytes.mid(15, 36), QByteArray(36, '\0')) << "the unused bytes of s are zero";
    // The integer follows the text directly at 1 + 50 = 51. 1973 is 0x07B5, so the low byte b5
    // comes first.
    EXPECT_EQ(bytes.mid(51, 4), QByteArray::fromHex("b5070000")) << "1973, little-endian";
    double dRead;
    // Offset 55 is not a multiple of 8, so the bits are read as an integer and copied into the
    // double instead of dereferencing a double pointer there.
    const quint64 dBits = qFromLittleEndian<quint64>(bytes.constData() + 55);
    std::memcpy(&dRead, &dBits, 8);
    EXPECT_EQ(dRead, d);
    EXPECT_EQ(qFromLittleEndian<qint64>(bytes.constData() + 63), pos);
}

TEST(SyncRecord, ReadsBackWhatWasWritten)
{
    // Negative values show that the sign survives in both fields. -1.25 has an exact binary form,
    // so plain equality is enough for it.
    const QByteArray bytes = masterRecordBytes(-5, -1.25);
    const std::optional<TSyncRecord> record = parseRecord(bytes);
    ASSERT_TRUE(record);
    const SyncRecordFields f = recordFields(*record);
    EXPECT_EQ(f.s, QStringLiteral("Hello Receiver"));
    EXPECT_EQ(f.i, 1973);
    EXPECT_EQ(f.d, -1.25);
    EXPECT_EQ(f.pos, -5);
    // Writing the parsed record again compares all 71 bytes, including the zero bytes behind the
    // text that the field checks above do not see.
    EXPECT_EQ(serialiseRecord(*record), bytes);
}

TEST(SyncRecord, WriterCutsTextAtFiftyBytes)
{
    // The length byte has to hold the cut length, 50, and not the 70 characters that came in;
    // otherwise it would claim text that is not in the record.
    const TSyncRecord record = makeRecord({QString(70, QLatin1Char('x')), 0, 0, 0});
    EXPECT_EQ(record.sLength, 50);
    EXPECT_EQ(recordText(record), QString(50, QLatin1Char('x')));
}

TEST(SyncRecord, ShorterThanSeventyOneBytesIsNoRecord)
{
    const QByteArray bytes = masterRecordBytes(7, 1.0);
    // The buffer behind the pointer is complete each time and just the stated size is short, so a
    // parser that ignored the size would succeed and fail the test. 51 ends after the text, 63
    // just before the position, and 70 lacks a single byte.
    for (int size : {0, 1, 51, 63, 70})
        EXPECT_FALSE(parseRecord(bytes.constData(), static_cast<std::size_t>(size))) << size;
    const QByteArray longer = bytes + QByteArray("trailing");
    const std::optional<TSyncRecord> record = parseRecord(longer);
    ASSERT_TRUE(record) << "bytes after the 71st are ignored";
    EXPECT_EQ(recordFields(*record).pos, 7); // by value: the packed field is unaligned
}

// A raw first byte of a record and the number of characters the reader should take for it.
struct LengthByteCase {
    int lengthByte;
    int charactersRead;
};

class SyncRecordLengthByte : public ::testing::TestWithParam<LengthByteCase> {};

TEST_P(SyncRecordLengthByte, ReadsAtMostFiftyCharacters)
{
    QByteArray bytes = masterRecordBytes(0, 0);
    // The master text leaves zeros after 14 characters, so the whole field is filled with A to Z
    // repeated. Reading too few characters, or running on into the integer at byte 51, then
    // changes the result.
    for (int k = 0; k < 50; ++k)
        bytes[1 + k] = static_cast<char>('A' + k % 26);
    // 200 and 255 do not fit a signed char and are stored as negative values there, so the
    // expected 50 characters also require the reader to take the length as unsigned.
    bytes[0] = static_cast<char>(GetParam().lengthByte);
    const std::optional<TSyncRecord> record = parseRecord(bytes);
    ASSERT_TRUE(record);
    EXPECT_EQ(recordText(*record), QString::fromLatin1(bytes.mid(1, GetParam().charactersRead)));
}

// 0, 14 and 50 are used as they stand, with 50 the last length that fits. 60, 200 and 255 are cut
// to 50 instead of making the record invalid.
INSTANTIATE_TEST_SUITE_P(Table, SyncRecordLengthByte,
                         ::testing::Values(LengthByteCase{0, 0}, LengthByteCase{14, 14}, LengthByteCase{50, 50},
                                           LengthByteCase{60, 50}, LengthByteCase{200, 50},
                                           LengthByteCase{255, 50}));

struct KindCase {
    std::uint32_t dwData;
    std::uint8_t kind;
};

class SyncKind : public ::testing::TestWithParam<KindCase> {};

// The upper three bytes of dwData play no part in the kind: 0x102 gives 2, a record, and 256 gives
// 0, a string.
TEST_P(SyncKind, IsTheLowOrderByte)
{
    EXPECT_EQ(kindOf(GetParam().dwData), GetParam().kind);
}

// 3 and 255 match none of the three named kinds and come back as plain numbers, so a caller of
// kindOf has to expect values outside the enumeration.
INSTANTIATE_TEST_SUITE_P(Table, SyncKind,
                         ::testing::Values(KindCase{0, cdkString}, KindCase{1, cdkImage}, KindCase{2, cdkRecord},
                                           KindCase{0x102, cdkRecord}, KindCase{256, cdkString},
                                           KindCase{3, 3}, KindCase{0xFFFFFFFFu, 255}));

// A day count whose zero is 30 December 1899, with the time of day as the fraction, beside the
// local date and time it stands for.
struct DateTimeCase {
    double value;
    QDateTime local;
};

class SyncDateTime : public ::testing::TestWithParam<DateTimeCase> {};

TEST_P(SyncDateTime, ConvertsBothWays)
{
    // The comparison allows a few units in the last place, since a time such as 13:14:15.678 has
    // no exact binary fraction of a day. The way back is compared exactly, because it is rounded
    // to whole milliseconds.
    EXPECT_DOUBLE_EQ(toDateTimeValue(GetParam().local), GetParam().value);
    const std::optional<QDateTime> back = fromDateTimeValue(GetParam().value);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->date(), GetParam().local.date());
    EXPECT_EQ(back->time(), GetParam().local.time());
    EXPECT_EQ(dateFromDateTimeValue(GetParam().value), GetParam().local.date());
}

// For negative values the whole part counts days back while the fraction still runs forward from
// midnight: -1.25 is one day before the 30th, the 29th, at 0.25 of a day, 06:00. Treating it as a
// plain sum would give 18:00 on the 28th. 2.5 is two days on, 1 January 1900, at noon. The last
// row combines a leap day with a time down to the millisecond.
INSTANTIATE_TEST_SUITE_P(
    Table, SyncDateTime,
    ::testing::Values(DateTimeCase{0.0, QDateTime(QDate(1899, 12, 30), QTime(0, 0))},
                      DateTimeCase{0.75, QDateTime(QDate(1899, 12, 30), QTime(18, 0))},
                      DateTimeCase{2.5, QDateTime(QDate(1900, 1, 1), QTime(12, 0))},
                      DateTimeCase{-1.25, QDateTime(QDate(1899, 12, 29), QTime(6, 0))},
                      DateTimeCase{45351.0 + (13 * 3600000.0 + 14 * 60000 + 15 * 1000 + 678) / 86400000.0,
                                   QDateTime(QDate(2024, 2, 29), QTime(13, 14, 15, 678))}));

// Near today's values a double resolves well under a microsecond of a day count, so a whole
// millisecond must come back unchanged. The clock is read once and that one value is compared.
TEST(SyncDateTimeValue, NowSurvivesToTheMillisecond)
{
    const QDateTime now = QDateTime::currentDateTime();
    const std::optional<QDateTime> back = fromDateTimeValue(toDateTimeValue(now));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->date(), now.date());
    EXPECT_EQ(back->time(), now.time());
}

TEST(SyncDateTimeValue, RoundsToTheMillisecondIntoTheNextDay)
{
    // The value lies about 8.6 microseconds before midnight. Rounded to milliseconds it is a full
    // day, so the carry has to reach the date; cutting the fraction off would leave the 30th.
    EXPECT_EQ(dateFromDateTimeValue(0.9999999999), QDate(1899, 12, 31));
}

TEST(SyncDateTimeValue, NoDateOutsideYearsOneToNineThousandNineHundredNinetyNine)
{
    // 2958466.0 is the first day after 31 December 9999, and -693594.5 falls on the day before 1
    // January of year 1. NaN, the infinities and 1e300 have no integer day number, so they must be
    // turned away before any conversion to an integer, which would be undefined for them.
    for (double v : {std::nan(""), double(INFINITY), -double(INFINITY), 1e300, -1e300, 2958466.0, -693594.5})
        EXPECT_FALSE(dateFromDateTimeValue(v)) << v;
    // Noon on the last day is still inside, so the upper limit applies to the day and not to the
    // bare value 2958465.
    EXPECT_EQ(dateFromDateTimeValue(2958465.5), QDate(9999, 12, 31));
    EXPECT_EQ(dateFromDateTimeValue(-693593.0), QDate(1, 1, 1));
}

struct StringCase {
    QString text;
    QByteArray payload;
};

class SyncStringPayload : public ::testing::TestWithParam<StringCase> {};

// The payload length includes the terminating NUL, and reading drops it again.
TEST_P(SyncStringPayload, CountsTheNulAndReadsBack)
{
    const QByteArray payload = stringPayload(GetParam().text);
    EXPECT_EQ(payload, GetParam().payload);
    EXPECT_EQ(stringFromPayload(payload), GetParam().text);
}

// "00:01:23" has 8 characters, so its payload is 9 bytes, the literal's own terminator included.
// An empty text is one NUL byte and not an empty payload.
INSTANTIATE_TEST_SUITE_P(Table, SyncStringPayload,
                         ::testing::Values(StringCase{QStringLiteral("00:01:23"), QByteArray("00:01:23", 9)},
                                           StringCase{QString(), QByteArray("\0", 1)},
                                           StringCase{QStringLiteral("Posizione"), QByteArray("Posizione", 10)}));

TEST(SyncStringReader, StopsAtTheFirstNulOrTakesAll)
{
    // The explicit size of 6 keeps the bytes after the first NUL in the array; without it the
    // constructor would stop there and the case would test nothing.
    EXPECT_EQ(stringFromPayload(QByteArray("ab\0cd\0", 6)), QStringLiteral("ab"));
    EXPECT_EQ(stringFromPayload(QByteArray("0:01:23")), QStringLiteral("0:01:23")) << "no NUL: every byte";
    EXPECT_EQ(stringFromPayload(QByteArray()), QString());
    // The NUL sits at index 3, beyond the given length of 2. A reader that searched for it
    // regardless of the length would return "abc".
    const char buffer[] = {'a', 'b', 'c', '\0'};
    EXPECT_EQ(stringFromPayload(buffer, 2), QStringLiteral("ab")) << "nothing past cbData";
}

TEST(SyncEnvelope, HeaderIsTwelveLittleEndianBytes)
{
    // The order is wParam, dwData, cbData, four bytes each: -2 is feffffff, 0x102 is 02010000 and
    // 71 is 47000000.
    const QByteArray header = encodeHeader({-2, 0x102, 71});
    EXPECT_EQ(header, QByteArray::fromHex("feffffff0201000047000000"));
    const SyncHeader back = decodeHeader(reinterpret_cast<const unsigned char *>(header.constData()));
    EXPECT_EQ(back.wParam, -2);
    EXPECT_EQ(back.dwData, 0x102u);
    EXPECT_EQ(back.cbData, 71u);
    EXPECT_EQ(encodeResult(-7), QByteArray::fromHex("f9ffffff"));
}

TEST(SyncEnvelope, AssemblesByteByByteAndTakesNothingPastTheMessage)
{
    const QByteArray payload = masterRecordBytes(42, 3.0);
    // The four bytes of "next" stand for data following on the same stream. The reader must leave
    // them, or its caller would lose the start of whatever comes after.
    const QByteArray wire = encodeHeader({77, cdkRecord, 71}) + payload + QByteArray("next");
    EnvelopeReader reader;
    std::size_t taken = 0;
    // With one byte per call the header is completed by the 12th call and the payload by the 83rd.
    // The remaining four calls have to return 0, which the sum of 83 proves.
    for (qsizetype k = 0; k < wire.size(); ++k)
        taken += reader.feed(wire.constData() + k, 1);
    EXPECT_EQ(taken, 12u + 71u);
    ASSERT_EQ(reader.state(), EnvelopeReader::State::Complete);
    const SyncMessage m = reader.takeMessage();
    EXPECT_EQ(m.wParam, 77);
    EXPECT_EQ(m.dwData, static_cast<std::uint32_t>(cdkRecord));
    EXPECT_EQ(m.payload, payload);
}

TEST(SyncEnvelope, StatesAlongTheWay)
{
    EnvelopeReader empty;
    EXPECT_EQ(empty.feed(encodeHeader({1, 3, 0}).constData(), 12), 12u);
    EXPECT_EQ(empty.state(), EnvelopeReader::State::Complete) << "cbData 0 is complete at the header";
    EXPECT_TRUE(empty.takeMessage().payload.isEmpty());

    EnvelopeReader partial;
    // Three bytes are less than the 12 of a header, so no field may be used yet. They equal the
    // first three bytes of wParam 1, which lets the rest below continue the same header.
    partial.feed("\x01\x00\x00", 3);
    EXPECT_EQ(partial.state(), EnvelopeReader::State::Header);
    const QByteArray rest = encodeHeader({1, 0, 5}).mid(3) + QByteArray("ab");
    partial.feed(rest.constData(), static_cast<std::size_t>(rest.size()));
    EXPECT_EQ(partial.state(), EnvelopeReader::State::Payload);
    // 12 header bytes plus 2 of the 5 payload bytes: received() counts the header too.
    EXPECT_EQ(partial.received(), 14u);
}

TEST(SyncEnvelope, KeepsOnlyWhatItIsToldAndTakesTheWholeMessage)
{
    const QByteArray payload = QByteArray("0123456789") + QByteArray(90, 'z');
    const QByteArray wire = encodeHeader({5, cdkString, 100}) + payload + QByteArray("next");
    EnvelopeReader reader;
    std::uint32_t askedFor = 0;
    // The callback gets the decoded header, so the limit can depend on what the sender announces.
    // It bounds what is stored, not what is taken from the stream.
    reader.setKeepLimit([&](const SyncHeader &h) {
        askedFor = h.cbData;
        return 10u;
    });
    std::size_t taken = 0;
    // Steps of 7 do not line up with the parts: bytes 7 to 13 hold the end of the header and the
    // first payload bytes, and bytes 21 to 27 cross the limit of 10 kept bytes at offset 22. The
    // minimum shortens the last step to the 4 bytes left of 116.
    for (qsizetype k = 0; k < wire.size(); k += 7)
        taken += reader.feed(wire.constData() + k, static_cast<std::size_t>(std::min<qsizetype>(7, wire.size() - k)));
    EXPECT_EQ(askedFor, 100u);
    EXPECT_EQ(taken, 112u) << "the bytes not kept are taken all the same, and nothing past the message";
    EXPECT_EQ(reader.received(), 112u);
    ASSERT_EQ(reader.state(), EnvelopeReader::State::Complete);
    EXPECT_EQ(reader.takeMessage().payload, QByteArray("0123456789"));

    EnvelopeReader more;
    more.setKeepLimit([](const SyncHeader &) { return 1000u; }); // more than there is: all of it
    const QByteArray record = encodeHeader({5, cdkRecord, 3}) + QByteArray("abc");
    more.feed(record.constData(), static_cast<std::size_t>(record.size()));
    EXPECT_EQ(more.takeMessage().payload, QByteArray("abc"));
}

// The decision falls as soon as the header is in, before any payload. Afterwards the reader takes
// no more bytes, and a size of exactly kMaxSyncPayload is still accepted.
TEST(SyncEnvelope, RefusesPayloadsAboveSixtyFourMebibytes)
{
    EnvelopeReader over;
    over.feed(encodeHeader({1, 1, kMaxSyncPayload + 1}).constData(), 12);
    EXPECT_EQ(over.state(), EnvelopeReader::State::Oversize);
    EXPECT_EQ(over.feed("x", 1), 0u);

    EnvelopeReader limit;
    limit.feed(encodeHeader({1, 1, kMaxSyncPayload}).constData(), 12);
    EXPECT_EQ(limit.state(), EnvelopeReader::State::Payload);
}

TEST(SyncImagePayload, WritesABmpFileThatReadsBackPixelForPixel)
{
    // A width of 7 gives 21 bytes of pixels per row at 24 bits, padded to 24 in a BMP file, so a
    // mistake in the row padding would shift the rows that follow.
    QImage image(7, 5, QImage::Format_RGB32);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 7; ++x)
            image.setPixel(x, y, qRgb(x * 30, y * 50, (x + y) * 10));
    const QByteArray bmp = bmpPayload(image);
    // 54 is the 14-byte file header plus the 40-byte info header; the checks below read inside it.
    ASSERT_GE(bmp.size(), 54);
    EXPECT_EQ(bmp.left(2), QByteArray("BM"));
    EXPECT_EQ(qFromLittleEndian<quint32>(bmp.constData() + 2), static_cast<quint32>(bmp.size())) << "bfSize";
    EXPECT_EQ(qFromLittleEndian<quint16>(bmp.constData() + 28), 24) << "24 bits per pixel";
    const QImage back = imageFromBmpPayload(bmp);
    ASSERT_EQ(back.size(), image.size());
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 7; ++x)
            EXPECT_EQ(back.pixel(x, y), image.pixel(x, y)) << x << "," << y;
}

// An empty payload is a valid way to send no picture and gives a null image, whereas a single byte
// already counts as a damaged file.
TEST(SyncImagePayload, NoBytesIsAnEmptyPicture)
{
    EXPECT_TRUE(imageFromBmpPayload(QByteArray()).isNull());
}

// damage receives its own copy of a valid BMP payload and returns the broken one; error is the
// exact message expected.
struct DamagedBmpCase {
    const char *name;
    std::function<QByteArray(QByteArray)> damage;
    const char *error;
};

class SyncImageDamaged : public ::testing::TestWithParam<DamagedBmpCase> {};

TEST_P(SyncImageDamaged, FailsWithTheReadersError)
{
    // At 24 bits a row of 9 pixels is 27 bytes plus 1 of padding. Cutting 5 bytes off the end
    // therefore removes real pixel data and not just padding.
    QImage image(9, 4, QImage::Format_RGB32);
    image.fill(qRgb(10, 200, 30));
    const QByteArray damaged = GetParam().damage(bmpPayload(image));
    EXPECT_EQ(messageOf([&] { imageFromBmpPayload(damaged); }), QString::fromLatin1(GetParam().error));
}

// Overwrites four bytes of its own copy in little-endian order and returns it. There is no bounds
// check: at + 4 must not exceed the size of b.
QByteArray withU32(QByteArray b, int at, quint32 v)
{
    qToLittleEndian<quint32>(v, b.data() + at);
    return b;
}

// Data that ends early gives the stream error, and contents that make no sense give the
// invalid-image error. Offsets 14, 18, 22 and 28 are the info header's size, width, height and bit
// count. 0xFFFFFFF0 is -16 as a signed width. 0x7FFFFFFF is still a positive height, so that case
// fails for lack of pixel data instead. The case names use letters, digits and underscores because
// the test framework accepts nothing else.
INSTANTIATE_TEST_SUITE_P(
    Table, SyncImageDamaged,
    ::testing::Values(
        DamagedBmpCase{"one_byte", [](QByteArray b) { return b.left(1); }, "Stream read error"},
        DamagedBmpCase{"thirteen_bytes", [](QByteArray b) { return b.left(13); }, "Stream read error"},
        DamagedBmpCase{"not_bm", [](QByteArray b) { b[1] = 'A'; return b; }, "Bitmap image is not valid"},
        DamagedBmpCase{"text_file", [](QByteArray) { return QByteArray("just some text, not a picture"); },
                       "Bitmap image is not valid"},
        DamagedBmpCase{"file_header_only", [](QByteArray b) { return b.left(14); }, "Stream read error"},
        DamagedBmpCase{"info_header_cut", [](QByteArray b) { return b.left(30); }, "Stream read error"},
        DamagedBmpCase{"pixels_cut", [](QByteArray b) { return b.left(b.size() - 5); }, "Stream read error"},
        DamagedBmpCase{"info_size_zero", [](QByteArray b) { return withU32(b, 14, 0); },
                       "Bitmap image is not valid"},
        DamagedBmpCase{"negative_width", [](QByteArray b) { return withU32(b, 18, 0xFFFFFFF0u); },
                       "Bitmap image is not valid"},
        DamagedBmpCase{"bit_count_seven", [](QByteArray b) { b[28] = 7; return b; }, "Bitmap image is not valid"},
        DamagedBmpCase{"huge_height", [](QByteArray b) { return withU32(b, 22, 0x7FFFFFFFu); },
                       "Stream read error"}),
    [](const ::testing::TestParamInfo<DamagedBmpCase> &info) { return std::string(info.param.name); });
