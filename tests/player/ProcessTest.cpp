// A real ZentaraSlave on the two-monitor display that scripts/test provides,
// driven through its real menu, file dialog and boxes.
#include <QDir>
#include <QProcess>
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "XDriver.h"

using namespace zentara;
using namespace zentara::test;

namespace {

const QString kPlayerTitle = QStringLiteral("Zentara Slave - monitor principale");
const QString kMirrorTitle = QStringLiteral("Zentara - monitor secondario");

class SlaveProcess : public ::testing::Test {
protected:
    void SetUp() override
    {
        slave.setProcessChannelMode(QProcess::ForwardedChannels);
        slave.start(qEnvironmentVariable("ZENTARA_BIN_DIR") + QStringLiteral("/ZentaraSlave"), {});
        ASSERT_TRUE(slave.waitForStarted(5000));
        player = x::waitForWindow(kPlayerTitle);
        mirror = x::waitForWindow(kMirrorTitle);
        ASSERT_TRUE(player && mirror);
    }
    void TearDown() override
    {
        if (slave.state() != QProcess::NotRunning) {
            slave.terminate();
            if (!slave.waitForFinished(5000))
                slave.kill();
            slave.waitForFinished();
        }
    }
    // Opens the context menu over the video area and picks an item with the
    // keyboard: Down from the top, Up from the bottom.
    void menu(const QStringList &keys)
    {
        ASSERT_TRUE(x::click(player->topLeft() + QPoint(250, 100), 3));
        ASSERT_TRUE(x::keys(keys));
    }

    QProcess slave;
    std::optional<QRect> player, mirror;
};

} // namespace

TEST_F(SlaveProcess, WindowsLandOnTheirMonitors)
{
    EXPECT_EQ(player->topLeft(), QPoint(197, 107));
    EXPECT_EQ(*mirror, QRect(1024, 229, 502, 319));
}

TEST_F(SlaveProcess, OpeningThroughTheRealDialogAndBoxesPlaysInBothWindows)
{
    // One solid colour a second: red, green, blue, white.
    const QString file = samplePath(QStringLiteral("colours_320x240.webm"));
    ASSERT_TRUE(QFile::exists(file));

    menu({QStringLiteral("Down"), QStringLiteral("Return")}); // "Apri Video"
    std::optional<QRect> dialog;
    ASSERT_TRUE(waitFor([&] {
        for (const char *title : {"Open File", "Open"})
            if ((dialog = x::windowGeometry(QString::fromLatin1(title))))
                return true;
        return false;
    }, 15000));
    ASSERT_TRUE(x::type(file));
    ASSERT_TRUE(x::keys({QStringLiteral("Return")}));

    // "Buffer inizializzato..." in a box captioned "Zentara", then the
    // question, answered with its default button, Yes.
    ASSERT_TRUE(x::waitForWindow(QStringLiteral("Zentara")));
    ASSERT_TRUE(x::focus(QStringLiteral("Zentara")));
    ASSERT_TRUE(x::keys({QStringLiteral("Return")}));
    ASSERT_TRUE(x::waitForNoWindow(QStringLiteral("Zentara")));
    ASSERT_TRUE(x::waitForWindow(QStringLiteral("Confirm")));
    ASSERT_TRUE(x::focus(QStringLiteral("Confirm")));
    ASSERT_TRUE(x::keys({QStringLiteral("Return")}));
    ASSERT_TRUE(x::waitForNoWindow(QStringLiteral("Confirm")));

    // The mirror on monitor 1 shows the frames stretched over its whole
    // client area: every corner region has the frame's colour.
    const QList<QColor> colours{Qt::red, Qt::green, Qt::blue, Qt::white};
    auto showsAColour = [&](QPoint at) {
        const QColor c = x::pixelAt(at);
        for (const QColor &k : colours)
            if (x::near(c, k))
                return true;
        return false;
    };
    const QRect m = *mirror;
    EXPECT_TRUE(waitFor([&] {
        return showsAColour(m.topLeft() + QPoint(5, 5)) && showsAColour(m.bottomRight() - QPoint(5, 5));
    }, 15000)) << "mirror shows " << x::pixelAt(m.center()).name().toStdString();

    // The video area letterboxes the 4:3 picture: coloured in the middle,
    // black bars at the left and right of the 502-wide area.
    const QRect p = *player;
    EXPECT_TRUE(waitFor([&] { return showsAColour(p.topLeft() + QPoint(251, 140)); }, 10000))
        << "video area shows " << x::pixelAt(p.topLeft() + QPoint(251, 140)).name().toStdString();
    EXPECT_TRUE(x::near(x::pixelAt(p.topLeft() + QPoint(4, 140)), Qt::black, 10));

    // "Esci", the last item, ends the program.
    menu({QStringLiteral("Up"), QStringLiteral("Return")});
    EXPECT_TRUE(slave.waitForFinished(15000));
    EXPECT_EQ(slave.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(slave.exitCode(), 0);
}
