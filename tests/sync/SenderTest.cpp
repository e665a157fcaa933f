// The master's sender on a real player window and graph, sending through
// real sockets to a receiver on a worker thread.
#include <QButtonGroup>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <gtest/gtest.h>

#include "SyncTestSupport.h"
#include "TestSupport.h"
#include "media/TFilterGraph.h"
#include "player/PlayerFixture.h"
#include "sync/SyncFormat.h"
#include "sync/SyncImage.h"
#include "sync/TSenderMainForm.h"

using namespace zentara;
using namespace zentara::test;

namespace {

// Positions count in units of 100 ns.
constexpr Position kSecond = 10'000'000;

} // namespace

// A master's player window with its sender, in a runtime directory of its own. The members are
// built in the order declared: the directory is in place before the windows, and the sender, which
// holds a pointer to the player window, comes after it and is destroyed before it.
class Sender : public ::testing::Test {
protected:
    Sender()
    {
        // Routes the player's sync button to this sender, so that p.btnsync->click() runs the
        // whole path from saving the position to the socket.
        p.setSyncSender([this](QObject *from) { sender.SendDataButtonClick(from); });
    }

    RuntimeDir runtime;
    ScriptedDialogs dialogs;
    PlayerWindows w{ProgramKind::Master};
    TFormPlaySnap &p = *w.player;
    TSenderMainForm sender{&p};

    // Opens the sample without playing it, so the position stays exactly where it is set. The
    // dialogs of the opening are cleared at the end, and a test then sees only those of its own
    // action.
    void openVideoAt(Position at)
    {
        dialogs.files = {samplePath("vp8_vorbis.webm")};
        dialogs.answers = {false};
        p.Apri1->trigger();
        ASSERT_TRUE(p.FilterGraph->hasFileRendered());
        ASSERT_EQ(p.FilterGraph->mediaSeeking().SetPositions(at, AM_SEEKING_AbsolutePositioning, 0,
                                                             AM_SEEKING_NoPositioning),
                  S_OK);
        ASSERT_EQ(p.FilterGraph->mediaSeeking().GetCurrentPosition(), at);
        dialogs.shown.clear();
    }
};

TEST_F(Sender, HasTheDesignAndStaysHidden)
{
    EXPECT_FALSE(sender.isVisible());
    // Index 2 is Record, so the tests that never call setItemIndex() send records.
    EXPECT_EQ(sender.ItemIndex(), 2);
    EXPECT_EQ(sender.rgCopyOptions->title(), QStringLiteral("CopyData Options..."));
    EXPECT_EQ(sender.rgCopyOptionsItems[0]->text(), QStringLiteral("String"));
    EXPECT_EQ(sender.rgCopyOptionsItems[1]->text(), QStringLiteral("Image"));
    EXPECT_EQ(sender.rgCopyOptionsItems[2]->text(), QStringLiteral("Record"));
    EXPECT_EQ(sender.SendDataButton->text(), QStringLiteral("SendDataButton"));
    EXPECT_EQ(sender.rgCopyOptions->geometry(), QRect(4, 4, 133, 105));
    EXPECT_EQ(sender.SendDataButton->geometry(), QRect(1, 115, 140, 25));
    EXPECT_EQ(sender.size(), QSize(150, 170));
}

TEST_F(Sender, ASyncSendsTheRecordOfThePositionJustSaved)
{
    ThreadedReceiver slave;
    ASSERT_TRUE(slave.listening());
    // 1.5 seconds in whole units: multiplying before dividing gives 15,000,000 with no rounding.
    openVideoAt(15 * kSecond / 10);
    p.FSavedPos = 1; // an older value must not travel

    // Taken on both sides of the click, so the record's time can be checked against a range
    // instead of a guessed tolerance.
    const double before = toDateTimeValue(QDateTime::currentDateTime());
    p.btnsync->click();
    const double after = toDateTimeValue(QDateTime::currentDateTime());

    EXPECT_TRUE(dialogs.shown.isEmpty());
    EXPECT_EQ(p.FSavedPos, 15 * kSecond / 10);
    // No waiting is needed here: the click returns only once the receiver has answered, and by
    // then the message is recorded.
    const std::vector<SyncMessage> got = slave.messages();
    ASSERT_EQ(got.size(), 1u);
    // The window id travels in a signed 32-bit field, so the expected value is cut down the same
    // way.
    EXPECT_EQ(got[0].wParam, static_cast<std::int32_t>(static_cast<std::uint32_t>(sender.winId())));
    EXPECT_NE(got[0].wParam, 0);
    EXPECT_EQ(got[0].dwData, static_cast<std::uint32_t>(cdkRecord));
    ASSERT_EQ(got[0].payload.size(), 71);
    const std::optional<TSyncRecord> r = parseRecord(got[0].payload);
    ASSERT_TRUE(r);
    const SyncRecordFields f = recordFields(*r);
    EXPECT_EQ(f.s, QStringLiteral("Hello Receiver"));
    EXPECT_EQ(f.i, 1973);
    EXPECT_EQ(f.pos, 15 * kSecond / 10);
    EXPECT_GE(f.d, before);
    EXPECT_LE(f.d, after);
    // Checks the raw bytes 15 to 50, because stray memory there would not have to show in the
    // parsed fields.
    EXPECT_EQ(got[0].payload.mid(15, 36), QByteArray(36, '\0'));
}

TEST_F(Sender, TheClickReturnsOnlyAfterTheSlaveHasAnswered)
{
    // The receiver answers after 400 ms and counts just before its handler returns, so a click
    // that came back early would read 0 below.
    ThreadedReceiver slowSlave(5, 400);
    openVideoAt(0);
    p.btnsync->click();
    EXPECT_EQ(slowSlave.answered(), 1);
}

TEST_F(Sender, BeforeAnyVideoNothingIsSent)
{
    ThreadedReceiver slave;
    // A marker value: the click fails before a position is saved, so it must still be there
    // afterwards.
    p.FSavedPos = 4321;
    p.btnsync->click();
    EXPECT_EQ(dialogs.shown, QStringList({"error: Interface not supported."}));
    EXPECT_EQ(p.FSavedPos, 4321);
    EXPECT_TRUE(slave.messages().empty());
}

TEST_F(Sender, WithNoSlaveTheClickDoesNothingVisible)
{
    openVideoAt(kSecond);
    p.btnsync->click();
    EXPECT_TRUE(dialogs.shown.isEmpty());
    // The position is saved even though nobody is listening to receive it.
    EXPECT_EQ(p.FSavedPos, kSecond);
}

TEST_F(Sender, NothingSelectedShowsAMessageAndSendsNothing)
{
    // Listening although nothing should come, so that a message sent by mistake would be caught.
    ThreadedReceiver slave;
    sender.setItemIndex(-1);
    EXPECT_EQ(sender.ItemIndex(), -1);
    sender.SendDataButton->click();
    EXPECT_EQ(dialogs.shown, QStringList({"message: Nothing selected!"}));
    EXPECT_TRUE(slave.messages().empty());
}

TEST_F(Sender, TheStringKindSendsTheLabelWithItsNul)
{
    ThreadedReceiver slave;
    sender.setItemIndex(0);
    p.Label1->setText(QStringLiteral("0:01:23"));
    sender.SendDataButton->click();
    p.Label1->setText(QString());
    sender.SendDataButton->click();
    const std::vector<SyncMessage> got = slave.messages();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].dwData, static_cast<std::uint32_t>(cdkString));
    // Seven characters and the literal's own terminator make 8 bytes. The sizes are given
    // explicitly, as QByteArray would otherwise stop at the first NUL.
    EXPECT_EQ(got[0].payload, QByteArray("0:01:23", 8));
    EXPECT_EQ(got[1].payload, QByteArray("\0", 1)) << "an empty label is the single NUL";
}

TEST_F(Sender, TheImageKindSendsThePictureOfTheClientArea)
{
    ThreadedReceiver slave;
    sender.setItemIndex(1);
    sender.SendDataButton->click();
    const std::vector<SyncMessage> got = slave.messages();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].dwData, static_cast<std::uint32_t>(cdkImage));
    EXPECT_EQ(got[0].payload.left(2), QByteArray("BM"));
    // Both pictures are brought to the same pixel format, so the comparison is about colours and
    // not about how they are stored.
    const QImage picture = imageFromBmpPayload(got[0].payload).convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(picture.size(), QSize(150, 170));
    const QImage expected = sender.clientAreaPicture().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(picture, expected);
    // The controls are in it: the picture is not one flat colour.
    const QRgb background = picture.pixel(148, 168);
    // The background pixel lies to the right of and below both controls. The loop covers x 4 to
    // 136 and y 4 to 139, 18,088 pixels across the group box and the button, of which more than
    // 200 must differ from it.
    int differing = 0;
    for (int y = 4; y < 140; ++y)
        for (int x = 4; x < 137; ++x)
            differing += picture.pixel(x, y) != background;
    EXPECT_GT(differing, 200);
}
