// The slave's receiver on a real player window with a real graph, reached
// through real sockets from a sender thread.
#include <QLabel>
#include <QPlainTextEdit>
#include <QFileInfo>
#include <cmath>
#include <gtest/gtest.h>

#include "SyncTestSupport.h"
#include "TestSupport.h"
#include "media/TFilterGraph.h"
#include "player/PlayerFixture.h"
#include "sync/SyncFormat.h"
#include "sync/SyncImage.h"
#include "sync/TReceiverMainForm.h"

using namespace zentara;
using namespace zentara::test;

namespace {

// One second in units of 100 ns. Fractions are written as 15 * kSecond / 10 to stay in whole
// numbers: 15,000,000, or 1.5 s.
constexpr Position kSecond = 10'000'000;

// The default d is a day count whose fraction is the time of day, so .25 stands for 06:00; day 0
// is 30 December 1899, as a test below checks.
QByteArray record(Position pos, double d = 46000.25, const QString &s = QStringLiteral("Hello Receiver"))
{
    return serialiseRecord(makeRecord({s, 1973, d, pos}));
}

QString today()
{
    return TReceiverMainForm::logDate(QDate::currentDate());
}

// No two pixels are alike and no channel overflows (at most 20 * 11 = 220 and 30 * 7 = 210), so
// flipped rows or swapped red and blue would show up in a comparison.
QImage testPicture()
{
    QImage image(12, 8, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgb(20 * x, 30 * y, 100));
    return image;
}

} // namespace

// Fixture with a slave player and its receiver in one process. The order of the members matters:
// the runtime directory must exist before the receiver puts its socket there, the scripted dialogs
// must be in place before a box can open, and the player must outlive the receiver that refers to
// it. Destruction runs in reverse.
class Receiver : public ::testing::Test {
protected:
    RuntimeDir runtime;
    ScriptedDialogs dialogs;
    PlayerWindows w{ProgramKind::Slave};
    TFormPlaySnap &p = *w.player;
    TReceiverMainForm receiver{&p};

    // Opens a sample through the menu action and answers No to the play question, which leaves the
    // video stopped. The boxes of the opening are cleared so that tests can compare shown from
    // empty. A failed ASSERT leaves this helper but does not stop the calling test.
    void openVideo(const char *sample = "vp8_vorbis.webm")
    {
        dialogs.files = {samplePath(sample)};
        dialogs.answers = {false};
        p.Apri1->trigger();
        ASSERT_TRUE(p.FilterGraph->hasFileRendered());
        dialogs.shown.clear();
    }

    std::optional<Position> position() const { return p.FilterGraph->mediaSeeking().GetCurrentPosition(); }

    QStringList logTail(int n) const { return receiver.logLines().mid(receiver.logLines().size() - n); }
};

TEST_F(Receiver, ListensFromConstructionWithAnEmptyLog)
{
    EXPECT_TRUE(receiver.isListening());
    EXPECT_TRUE(QFileInfo::exists(runtime.socketPath()));
    EXPECT_EQ(receiver.logLineCount(), 0);
    EXPECT_TRUE(receiver.cdMemo->toPlainText().isEmpty()) << "the design-time line is gone";
    EXPECT_FALSE(receiver.isVisible());
    EXPECT_EQ(receiver.windowTitle(), QStringLiteral("ReceiverMainForm"));
    EXPECT_EQ(receiver.cdMemo->lineWrapMode(), QPlainTextEdit::NoWrap);
}

TEST_F(Receiver, BeforeAnyVideoARecordAnswersZeroAfterTheErrorBoxWasClosed)
{
    std::unique_ptr<AsyncSend> send;
    bool senderWaitedForTheBox = false;
    // The callback refers to send before it is assigned, hence the null check. It runs while the
    // box is open, so an unfinished send at that moment proves that the answer is held back.
    dialogs.whileOpen = [&](const QString &) { senderWaitedForTheBox = send && !send->finished(); };
    send = std::make_unique<AsyncSend>(-77, cdkRecord, record(12345));
    ASSERT_TRUE(send->wait());
    EXPECT_EQ(send->result().outcome, SyncSendResult::Outcome::Answered);
    EXPECT_EQ(send->result().result, 0);
    EXPECT_TRUE(senderWaitedForTheBox) << "the result goes back only after the box";
    EXPECT_EQ(dialogs.shown, QStringList({"error: Interface not supported."}));
    // The first log line is written before the record is applied, so it stays although the seek
    // failed and the answer is 0.
    EXPECT_EQ(receiver.logLines(), QStringList({"WM_CopyData from: -77"}));
    EXPECT_EQ(p.FSavedPos, 12345) << "stored before the seek failed";
}

// A successful message is answered with the number of lines logged so far. A record adds five
// lines, so the first answers 5 and the second 10.
TEST_F(Receiver, RecordsAnswerFiveThenTenAndSeekTheStoppedVideo)
{
    openVideo();
    const Position duration = p.FSavedDuration;
    // The time of day is there to show that the log prints just the date part of the value.
    const double d = toDateTimeValue(QDateTime(QDate(2025, 3, 4), QTime(10, 20, 30, 400)));

    EXPECT_EQ(sendAndWait(cdkRecord, record(15 * kSecond / 10, d), 4242), 5);
    EXPECT_EQ(receiver.logLines(),
              QStringList({"WM_CopyData from: 4242", "Received record at " + today(),
                           "sampleRecord.s = Hello Receiver", "sampleRecord.i = 1973",
                           "sampleRecord.d = " + TReceiverMainForm::logDate(QDate(2025, 3, 4))}));
    EXPECT_EQ(p.FSavedPos, 15 * kSecond / 10);
    EXPECT_EQ(position(), 15 * kSecond / 10);
    EXPECT_EQ(p.FilterGraph->playState(), TFilterGraph::PlayState::Stopped);
    EXPECT_EQ(p.FSavedDuration, duration) << "a message never changes the saved duration";

    EXPECT_EQ(sendAndWait(cdkRecord, record(kSecond / 2)), 10);
    EXPECT_EQ(position(), kSecond / 2);
    EXPECT_TRUE(dialogs.shown.isEmpty());
}

TEST_F(Receiver, ARecordSeeksAPausedVideoAndItStaysPaused)
{
    openVideo();
    p.Pausa1->trigger();
    // The pause need not be complete when the trigger returns; without this wait the record could
    // arrive in another state and the last check would prove nothing.
    ASSERT_TRUE(waitFor([&] { return p.FilterGraph->playState() == TFilterGraph::PlayState::Paused; }));
    EXPECT_EQ(sendAndWait(cdkRecord, record(2 * kSecond)), 5);
    EXPECT_EQ(position(), 2 * kSecond);
    EXPECT_EQ(p.FilterGraph->playState(), TFilterGraph::PlayState::Paused);
}

// The record saves 7 s, and the text then names 83 s, a place this long video could reach as well.
// Staying at 7 s therefore shows that the text is not parsed as a position.
TEST_F(Receiver, AStringSetsTheLabelAndSeeksToTheSavedPositionNotToTheText)
{
    openVideo("long_90min.webm");
    ASSERT_EQ(sendAndWait(cdkRecord, record(7 * kSecond)), 5);
    for (int round = 1; round <= 2; ++round) {
        // A string adds two lines to the record's five: 5 + 2 = 7 in the first round, 5 + 4 = 9 in
        // the second.
        EXPECT_EQ(sendAndWait(cdkString, stringPayload(QStringLiteral("00:01:23"))), 5 + 2 * round);
        EXPECT_EQ(p.Label1->text(), QStringLiteral("00:01:23"));
        EXPECT_EQ(position(), 7 * kSecond) << "round " << round;
        EXPECT_EQ(logTail(2), QStringList({"WM_CopyData from: 1234", "Received string \"00:01:23\" at " + today()}));
    }
}

TEST_F(Receiver, ARecordTheSlaveCannotSeekToIsNoSuccess)
{
    openVideo("unseekable.mjpg");
    const int before = receiver.logLineCount();
    EXPECT_EQ(sendAndWait(cdkRecord, record(kSecond)), 0) << "a seek that did not happen answers 0";
    ASSERT_EQ(dialogs.shown.size(), 1);
    EXPECT_EQ(dialogs.shown[0], QStringLiteral("error: Could not perform seek on resource. ($8004130B)."));
    EXPECT_EQ(receiver.logLineCount(), before + 1) << "only the message's first line: nothing applied";
    EXPECT_EQ(position(), 0);
}

// The label is set before the seek is tried and is not undone when the seek fails. The "Received
// string" line comes after the seek, so it is missing from the log.
TEST_F(Receiver, AStringBeforeAnyVideoSetsTheLabelThenFails)
{
    EXPECT_EQ(sendAndWait(cdkString, stringPayload(QStringLiteral("0:00:05"))), 0);
    EXPECT_EQ(p.Label1->text(), QStringLiteral("0:00:05"));
    EXPECT_EQ(receiver.logLines(), QStringList({"WM_CopyData from: 1234"}));
    EXPECT_EQ(dialogs.shown, QStringList({"error: Interface not supported."}));
}

// The log is empty when the message arrives, so linesAdded is both the expected answer and the
// expected line count.
struct KindCase {
    const char *name;
    std::uint32_t dwData;
    QByteArray payload;
    int linesAdded;
};

class ReceiverKinds : public Receiver, public ::testing::WithParamInterface<KindCase> {};

TEST_P(ReceiverKinds, OnlyTheLowOrderByteCounts)
{
    // String and record messages seek, so without a video those cases would fail with an error box
    // instead of answering their line count.
    openVideo();
    EXPECT_EQ(sendAndWait(GetParam().dwData, GetParam().payload), GetParam().linesAdded);
    EXPECT_EQ(receiver.logLineCount(), GetParam().linesAdded);
    EXPECT_TRUE(dialogs.shown.isEmpty());
}

// The kind is dwData modulo 256: 256 gives 0, a string; 0x101 gives 1, an image; 0x102 gives 2, a
// record. Kinds 3 and 255 are unknown, which is no error: the first line is logged and counted,
// and the payload is ignored.
INSTANTIATE_TEST_SUITE_P(
    Table, ReceiverKinds,
    ::testing::Values(KindCase{"kind_3", 3, QByteArray("whatever"), 1},
                      KindCase{"kind_255", 255, QByteArray(), 1},
                      KindCase{"dwData_256_is_a_string", 256, QByteArray("x\0", 2), 2},
                      KindCase{"dwData_0x102_is_a_record", 0x102, record(0), 5},
                      KindCase{"dwData_0x101_is_an_image", 0x101, QByteArray(), 2}),
    [](const ::testing::TestParamInfo<KindCase> &info) { return std::string(info.param.name); });

TEST_F(Receiver, AnImageOfNoBytesIsAnEmptyPicture)
{
    // A real picture goes first, so the null picture afterwards shows that the empty payload
    // replaced it and was not merely skipped.
    ASSERT_EQ(sendAndWait(cdkImage, bmpPayload(testPicture())), 2);
    EXPECT_EQ(sendAndWait(cdkImage, QByteArray()), 4);
    EXPECT_TRUE(receiver.receivedPicture().isNull());
    EXPECT_EQ(logTail(2), QStringList({"WM_CopyData from: 1234", "Received image at " + today()}));
    EXPECT_TRUE(dialogs.shown.isEmpty());
}

TEST_F(Receiver, AnImageIsShownPixelForPixel)
{
    const QImage sent = testPicture();
    ASSERT_EQ(sendAndWait(cdkImage, bmpPayload(sent)), 2);
    // Both sides are brought to RGB32 so that the comparison is about pixels, not about the format
    // the decoder chose.
    const QImage got = receiver.receivedPicture().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(got.size(), sent.size());
    EXPECT_EQ(got, sent);
}

struct DamagedImageCase {
    const char *name;
    QByteArray payload;
    const char *shown;
};

// A good picture is received first (two lines), then the damaged one adds just its first line,
// hence three lines in all. The decoding must succeed before the shown picture is replaced,
// otherwise the old one would be lost.
class ReceiverDamagedImage : public Receiver, public ::testing::WithParamInterface<DamagedImageCase> {};

TEST_P(ReceiverDamagedImage, FailsKeepsThePictureAndAnswersZero)
{
    const QImage before = testPicture();
    ASSERT_EQ(sendAndWait(cdkImage, bmpPayload(before)), 2);
    EXPECT_EQ(sendAndWait(cdkImage, GetParam().payload), 0);
    EXPECT_EQ(dialogs.shown, QStringList({QString::fromLatin1(GetParam().shown)}));
    EXPECT_EQ(logTail(1), QStringList({"WM_CopyData from: 1234"}));
    EXPECT_EQ(receiver.logLineCount(), 3);
    EXPECT_EQ(receiver.receivedPicture().convertToFormat(QImage::Format_RGB32), before);
}

// One and thirteen bytes are shorter than the 14-byte bitmap file header. Thirteen times 'B' is
// not a valid signature either, yet it reports a read error, so the length is tested before the
// signature. The text case is long enough to reach the signature test, and cut_short starts
// correctly but ends after 100 bytes.
INSTANTIATE_TEST_SUITE_P(
    Table, ReceiverDamagedImage,
    ::testing::Values(DamagedImageCase{"one_byte", QByteArray("B"), "error: Stream read error."},
                      DamagedImageCase{"thirteen_bytes", QByteArray(13, 'B'), "error: Stream read error."},
                      DamagedImageCase{"not_bm", QByteArray("PNG is not what was asked for"),
                                       "error: Bitmap image is not valid."},
                      DamagedImageCase{"cut_short", bmpPayload(testPicture()).left(100),
                                       "error: Stream read error."}),
    [](const ::testing::TestParamInfo<DamagedImageCase> &info) { return std::string(info.param.name); });

TEST_F(Receiver, ARecordShorterThanSeventyOneBytesIsRefused)
{
    openVideo();
    // A marker value: if the short record were applied even in part, the saved position would no
    // longer be 99.
    p.FSavedPos = 99;
    EXPECT_EQ(sendAndWait(cdkRecord, record(5 * kSecond).left(70)), 0);
    EXPECT_EQ(dialogs.shown, QStringList({"error: Sync record too short: 70 of 71 bytes."}));
    EXPECT_EQ(p.FSavedPos, 99);
    EXPECT_EQ(receiver.logLines(), QStringList({"WM_CopyData from: 1234"}));
}

TEST_F(Receiver, LogsFiftyCharactersAndTheDateOfDayZero)
{
    openVideo();
    QByteArray bytes = record(0, 0.0);
    // Byte 0 is the length of the text and bytes 1 to 50 hold its characters. A length of 200
    // reaches past that field, and the log must stop at 50 characters instead of running into the
    // fields that follow.
    bytes[0] = static_cast<char>(200);
    for (int k = 0; k < 50; ++k)
        bytes[1 + k] = static_cast<char>('a' + k % 26);
    ASSERT_EQ(sendAndWait(cdkRecord, bytes), 5);
    EXPECT_EQ(receiver.logLines().at(2), "sampleRecord.s = " + QString::fromLatin1(bytes.mid(1, 50)));
    const QString dayZero = TReceiverMainForm::logDate(QDate(1899, 12, 30));
    EXPECT_EQ(receiver.logLines().at(4), "sampleRecord.d = " + dayZero);
    // Guards against both sides of the previous check being the same empty or wrong text: the day
    // must be in it, and the 99 fits a year of two or of four digits.
    EXPECT_TRUE(dayZero.contains(QLatin1String("30")) && dayZero.contains(QLatin1String("99"))) << dayZero.toStdString();
}

TEST_F(Receiver, ADateValueThatIsNoDateIsLoggedAsTheNumber)
{
    openVideo();
    ASSERT_EQ(sendAndWait(cdkRecord, record(0, 1e300)), 5);
    // No calendar date matches 1e300, so the value is printed with 17 significant digits, enough
    // to tell any two doubles apart.
    EXPECT_EQ(receiver.logLines().at(4), QStringLiteral("sampleRecord.d = 1.0000000000000001e+300"));
}

// CR LF is one break, not two. The break inside the text splits "Received string" over two lines,
// which with the first line makes three, and the answer counts them as the memo does.
TEST_F(Receiver, ALineBreakInTheTextCountsAsOneLineMore)
{
    openVideo();
    EXPECT_EQ(sendAndWait(cdkString, stringPayload(QStringLiteral("a\r\nb"))), 3);
    EXPECT_EQ(receiver.logLines().at(1), QStringLiteral("Received string \"a"));
    EXPECT_EQ(receiver.logLines().at(2), "b\" at " + today());
    EXPECT_EQ(receiver.cdMemo->document()->blockCount(), 3);
}

TEST_F(Receiver, AStringOfManyLineBreaksIsCutToItsFirstHundredLinesForTheLabelAndTheLog)
{
    openVideo();
    // One MiB of CR LF pairs, 524,288 breaks: every even index becomes CR and the odd ones stay
    // LF.
    QByteArray lineBreaks(1024 * 1024, '\n');
    for (qsizetype i = 0; i < lineBreaks.size(); i += 2)
        lineBreaks[i] = '\r';
    const int textLines = TReceiverMainForm::kTextMaxLines;
    EXPECT_EQ(sendAndWait(cdkString, lineBreaks), 1 + textLines);
    // Lines are separated by breaks, so the kept text has one break fewer than lines: with a limit
    // of 100 it is 99 breaks. The log wraps them in its own words without adding a line, so the
    // answer is 1 + 100 = 101.
    const QString kept = QStringLiteral("\r\n").repeated(textLines - 1);
    EXPECT_EQ(p.Label1->text(), kept);
    ASSERT_EQ(receiver.logLines().size(), 1 + textLines);
    EXPECT_EQ(receiver.logLines().at(1), QStringLiteral("Received string \""));
    EXPECT_EQ(receiver.logLines().at(textLines), "\" at " + today());
    EXPECT_EQ(receiver.cdMemo->document()->blockCount(), 1 + textLines);

    // A long line without breaks is cut to its first kTextMaxBytes bytes.
    EXPECT_EQ(sendAndWait(cdkString, QByteArray(100'000, 'x')), 1 + textLines + 2);
    EXPECT_EQ(p.Label1->text(), QString(TReceiverMainForm::kTextMaxBytes, QLatin1Char('x')));
}

// Past what the log keeps, the count goes on as the whole log's would while
// the memo and the line list keep the same last lines.
class ReceiverKeptLog : public Receiver {
protected:
    // Calls the receiver directly, without sockets or a sender thread, so that filling the log
    // stays quick. The loop index is passed as the sender, which makes each first line
    // identifiable; the answer to the last message is returned.
    std::int32_t sendMany(qint64 n, std::uint32_t dwData, const QByteArray &payload)
    {
        std::int32_t result = 0;
        for (qint64 i = 0; i < n; ++i)
            result = receiver.CopyDataMessage(static_cast<std::int32_t>(i), dwData, payload);
        return result;
    }

    // Needs at least one logged line: an empty document still has one block, while the list would
    // have none.
    void expectMemoHoldsTheKeptLines()
    {
        EXPECT_EQ(receiver.cdMemo->document()->blockCount(), receiver.logLines().size());
        EXPECT_EQ(receiver.cdMemo->toPlainText(), receiver.logLines().join(QLatin1Char('\n')));
    }
};

TEST_F(ReceiverKeptLog, KeepsTheLastLinesAndCountsThemAll)
{
    // Kind 3 adds one line per message, so ten more than the limit push out senders 0 to 9 and the
    // oldest line left is from 10. The answer still counts the dropped lines.
    const qint64 n = TReceiverMainForm::kLogKeptLines + 10;
    EXPECT_EQ(sendMany(n, 3, QByteArray()), n);
    EXPECT_EQ(receiver.logLineCount(), n);
    ASSERT_EQ(receiver.logLines().size(), TReceiverMainForm::kLogKeptLines);
    EXPECT_EQ(receiver.logLines().first(), QStringLiteral("WM_CopyData from: 10"));
    EXPECT_EQ(receiver.logLines().last(), QStringLiteral("WM_CopyData from: %1").arg(n - 1));
    expectMemoHoldsTheKeptLines();
}

TEST_F(ReceiverKeptLog, KeepsNoMoreCharactersThanItsBound)
{
    openVideo();
    const QByteArray text(TReceiverMainForm::kTextMaxBytes, 'x');
    // Enough messages for twice the character bound, so old lines must be dropped. Each message
    // logs two lines, hence the answer 2 * n, which does not shrink with the log.
    const qint64 n = 2 * TReceiverMainForm::kLogKeptChars / text.size();
    EXPECT_EQ(sendMany(n, cdkString, text), 2 * n);
    const QStringList &kept = receiver.logLines();
    qsizetype chars = 0;
    for (const QString &line : kept)
        chars += line.size();
    EXPECT_LE(chars, TReceiverMainForm::kLogKeptChars);
    // The lower bound catches a log that drops too much: dropping the oldest lines until the rest
    // fits should leave a gap of about one long line, and two texts' length allows for the words
    // around it.
    EXPECT_GT(chars, TReceiverMainForm::kLogKeptChars - 2 * text.size()) << "it keeps as much as it may";
    EXPECT_EQ(kept.last(), "Received string \"" + QString::fromLatin1(text) + "\" at " + today());
    expectMemoHoldsTheKeptLines();
    EXPECT_TRUE(dialogs.shown.isEmpty());
}
