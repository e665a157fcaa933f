/*
 * Checks start-up and the mirror's full screen on a display with a single 1024x768 monitor, where
 * both windows have to share it.
 */
#include <gtest/gtest.h>

#include "PlayerFixture.h"
#include "TestSupport.h"

using namespace zentara;

TEST(StartupOneMonitor, TellsTheUserBeforeAnyWindowAndKeepsTheDesignPositions)
{
    test::ScriptedDialogs dialogs;
    test::PlayerWindows w(ProgramKind::Slave);
    // Starts as true, so the test also fails if no box opens and the callback does not run.
    bool windowsVisibleDuringMessage = true;
    dialogs.whileOpen = [&](const QString &) {
        windowsVisibleDuringMessage = w.player->isVisible() || w.mirror->isVisible();
    };
    w.player->show();
    ASSERT_TRUE(test::waitFor([&] { return w.player->isVisible() && w.mirror->isVisible(); }));

    EXPECT_EQ(dialogs.shown, QStringList({"message: Esiste solo un monitor nel sistema, tutte le finestre "
                                          "verranno visualizzate su quello principale..."}));
    EXPECT_FALSE(windowsVisibleDuringMessage);
    // The event filter of PlayerWindows records the order: showing the player brings up the mirror
    // first.
    EXPECT_EQ(w.shown, QStringList({"mirror", "player"}));
    EXPECT_EQ(w.mirror->frameGeometry().topLeft(), QPoint(436, 229));
    EXPECT_EQ(w.player->frameGeometry().topLeft(), QPoint(197, 107));
}

// With one monitor the mirror shares it with the player window, and its full
// screen covers that monitor.
TEST(StartupOneMonitor, TheMirrorsFullScreenCoversTheOneMonitor)
{
    test::ScriptedDialogs dialogs;
    test::PlayerWindows w(ProgramKind::Master);
    w.player->show();
    ASSERT_TRUE(test::waitFor([&] { return w.mirror->isVisible(); }));
    test::expectMirrorFullScreenCovers(w, QRect(0, 0, 1024, 768));
    // Leaving full screen has to bring the mirror back to its design position, not to the
    // monitor's corner.
    EXPECT_EQ(w.mirror->frameGeometry().topLeft(), QPoint(436, 229));
}
