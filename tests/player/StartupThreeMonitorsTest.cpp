/*
 * Checks on a three-monitor display that the windows stay on the first two, while the count
 * reports all three.
 */
#include <QAction>
#include <gtest/gtest.h>

#include "PlayerFixture.h"
#include "TestSupport.h"

using namespace zentara;

TEST(StartupThreeMonitors, UsesOnlyMonitors0And1AndCountsThree)
{
    test::ScriptedDialogs dialogs;
    test::PlayerWindows w(ProgramKind::Master);
    w.player->show();
    ASSERT_TRUE(test::waitFor([&] { return w.mirror->isVisible(); }));
    // 1024 is the left edge of monitor 1; the player stays on monitor 0.
    EXPECT_EQ(w.mirror->frameGeometry().topLeft(), QPoint(1024, 229));
    EXPECT_EQ(w.player->frameGeometry().topLeft(), QPoint(197, 107));

    w.player->Contamonitordelpc1->trigger();
    EXPECT_EQ(dialogs.shown, QStringList({"message: Disponibile(i) 3 monitor(s) nel sistema grafico di questo pc"}));
}

TEST(StartupThreeMonitors, TheMirrorsFullScreenCoversMonitor1Only)
{
    test::ScriptedDialogs dialogs;
    test::PlayerWindows w(ProgramKind::Slave);
    w.player->show();
    ASSERT_TRUE(test::waitFor([&] { return w.mirror->isVisible(); }));
    // The rectangle ends at x = 2048, so the mirror must not spread onto the third monitor.
    test::expectMirrorFullScreenCovers(w, QRect(1024, 0, 1024, 768));
}
