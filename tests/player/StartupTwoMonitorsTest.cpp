/*
 * Checks how both programs start on two monitors: where the player and mirror windows land, which
 * controls each program has, what the popup menu holds and whether the time label fits its text.
 * Each test takes the program kind as its parameter, builds its own PlayerWindows from it and
 * works on the widgets directly. Tests that need windows on the screen call show() on the player
 * alone and then wait, since the mirror comes up with it. Expected places are absolute desktop
 * coordinates, with monitor 1 starting at x = 1024.
 */
#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <gtest/gtest.h>

#include "PlayerFixture.h"
#include "TestSupport.h"
#include "media/TDSVideoWindowEx2.h"
#include "player/PositionText.h"

using namespace zentara;

class StartupTwoMonitors : public ::testing::TestWithParam<ProgramKind> {};

TEST_P(StartupTwoMonitors, PlacesThePlayerOnMonitor0AndTheMirrorOnMonitor1)
{
    // Declared before the windows, so it is destroyed after them and still exists while they are
    // torn down.
    test::ScriptedDialogs dialogs;
    test::PlayerWindows w(GetParam());
    w.player->show();
    ASSERT_TRUE(test::waitFor([&] { return w.player->isVisible() && w.mirror->isVisible(); }));

    // The whole list is compared, so the mirror has to be recorded before the player and neither
    // of them twice.
    EXPECT_EQ(w.shown, QStringList({"mirror", "player"}));
    EXPECT_TRUE(dialogs.shown.isEmpty());
    EXPECT_EQ(w.player->frameGeometry().topLeft(), QPoint(197, 107));
    EXPECT_EQ(w.mirror->frameGeometry(), QRect(1024, 229, 502, 319));
    EXPECT_EQ(w.player->frameGeometry().size(), QSize(502, 319));
}

TEST_P(StartupTwoMonitors, DesignDiffersOnlyWhereTheProgramsDo)
{
    test::PlayerWindows w(GetParam());
    TFormPlaySnap &p = *w.player;
    const bool master = GetParam() == ProgramKind::Master;

    EXPECT_EQ(p.windowTitle(), master ? "Zentara Master - monitor principale" : "Zentara Slave - monitor principale");
    EXPECT_EQ(p.Label1->text(), master ? "Label1" : "Posizione");
    EXPECT_EQ(p.Label1->geometry().topLeft(), master ? QPoint(208, 8) : QPoint(176, 8));
    // These two buttons exist in one program each; in the other the pointer is null, which is why
    // the texts below are read in separate branches.
    EXPECT_EQ(p.btnsync != nullptr, master);
    EXPECT_EQ(p.Button2 != nullptr, !master);
    if (master) {
        EXPECT_EQ(p.btnsync->text(), "Sincronizza slave");
        // isHidden() rather than isVisible(): this test never calls show(), and a child of an
        // unshown window is not visible even when nothing has hidden it.
        EXPECT_FALSE(p.btnsync->isHidden());
    } else {
        EXPECT_EQ(p.Button2->text(), "Set Pos");
        EXPECT_TRUE(p.Button2->isHidden());
    }
    EXPECT_EQ(p.Button1->text(), "Get pos");
    EXPECT_TRUE(p.Button1->isHidden());
    EXPECT_EQ(p.FSavedPos, 0);
    EXPECT_EQ(p.FSavedDuration, 0);
    EXPECT_EQ(p.dsVideoWindowex->toolTip(), "Usa tasto destro mouse per accedere al menu");
    // One menu object serves both the video area and the mirror's image, so a change to its
    // entries shows in both windows.
    EXPECT_EQ(p.dsVideoWindowex->popupMenu(), p.PopupMenu1);
    EXPECT_EQ(w.mirror->Image->popupMenu(), p.PopupMenu1);
    EXPECT_EQ(w.mirror->windowTitle(), "Zentara - monitor secondario");
}

TEST_P(StartupTwoMonitors, TheMenuHoldsItsCommandsInOrder)
{
    test::PlayerWindows w(GetParam());
    QStringList items;
    // Separators are actions too. Writing them as "-" makes their places part of the comparison,
    // not just the order of the commands.
    for (QAction *a : w.player->PopupMenu1->actions())
        items << (a->isSeparator() ? QStringLiteral("-") : a->text());
    EXPECT_EQ(items, QStringList({"Apri Video", "Riproduzione", "-", "Conta monitor del pc", "-",
                                  "About Zentara", "Esci", "Schermo intero"}));
    QStringList sub;
    for (QAction *a : w.player->Riproduci1->actions())
        sub << a->text();
    EXPECT_EQ(sub, QStringList({"Play", "Pausa", "Stop"}));
}

TEST_P(StartupTwoMonitors, MenuCommandsShowTheirTexts)
{
    test::ScriptedDialogs dialogs;
    test::PlayerWindows w(GetParam());
    w.player->Contamonitordelpc1->trigger();
    w.player->AboutZentara1->trigger();
    // ASSERT, because the indexing below needs both entries. trigger() runs its slots before it
    // returns, so no wait is needed here.
    ASSERT_EQ(dialogs.shown.size(), 2);
    EXPECT_EQ(dialogs.shown[0], "message: Disponibile(i) 2 monitor(s) nel sistema grafico di questo pc");
    EXPECT_TRUE(dialogs.shown[1].startsWith("message: Zentara, simply multi-monitor video player\rVisita "))
        << dialogs.shown[1].toStdString();
    // The line break in the text is a lone carriage return, so a switch to "\n" or "\r\n" fails
    // here.
    EXPECT_FALSE(dialogs.shown[1].contains(QLatin1Char('\n')));
}

TEST_P(StartupTwoMonitors, ClosingTheMirrorHidesItAndEsciClosesThePlayer)
{
    test::ScriptedDialogs dialogs;
    test::PlayerWindows w(GetParam());
    w.player->show();
    // Without this wait, close() could meet a mirror that is not up yet, and the hidden check
    // would prove nothing.
    ASSERT_TRUE(test::waitFor([&] { return w.mirror->isVisible(); }));
    w.mirror->close();
    EXPECT_TRUE(w.mirror->isHidden());
    EXPECT_TRUE(w.player->isVisible());

    w.player->Esci1->trigger();
    EXPECT_FALSE(w.player->isVisible());
    EXPECT_TRUE(dialogs.shown.isEmpty());
}

TEST_P(StartupTwoMonitors, TheMirrorsFullScreenCoversMonitor1)
{
    test::ScriptedDialogs dialogs;
    test::PlayerWindows w(GetParam());
    w.player->show();
    ASSERT_TRUE(test::waitFor([&] { return w.mirror->isVisible(); }));
    test::expectMirrorFullScreenCovers(w, QRect(1024, 0, 1024, 768));
    // Compared after the full-screen check, so the mirror has to be back at its exact startup
    // rectangle by then.
    EXPECT_EQ(w.mirror->frameGeometry(), QRect(1024, 229, 502, 319));
}

// The lambda turns the parameter into the last part of the test name, such as
// Programs/StartupTwoMonitors.MenuCommandsShowTheirTexts/Slave, which can be used in a filter.
INSTANTIATE_TEST_SUITE_P(Programs, StartupTwoMonitors,
                         ::testing::Values(ProgramKind::Master, ProgramKind::Slave),
                         [](const auto &info) { return info.param == ProgramKind::Master ? "Master" : "Slave"; });

// Label1 fits the time it shows in every locale: all of its text is inside
// its rectangle, at its design place, and no control after it covers it.
struct WidthCase {
    const char *locale;
    MillisecondPosition ms;
    const char *text;
};

TEST_P(StartupTwoMonitors, Label1FitsItsTextInEveryLocale)
{
    test::PlayerWindows w(GetParam());
    w.player->show();
    ASSERT_TRUE(test::waitFor([&] { return w.player->isVisible(); }));
    TFormPlaySnap &p = *w.player;
    // Read before any text is set, as the loop compares each later position with it.
    const QPoint designPlace = p.Label1->pos();
    // 13 * 3'600'000 + 3'000 is 46,803,000 ms, or 13:00:03, which the 12-hour clock has to show as
    // 1:00:03 PM.
    const std::vector<WidthCase> cases = {
        {"hu_HU", 3'000, "0:00:03"},               // 24-hour, no leading zero
        {"en_US", 3'000, "12:00:03 AM"},           // 12-hour, marker after
        {"en_US", 13 * 3'600'000 + 3'000, "1:00:03 PM"},
        {"ko_KR", 3'000, "오전 12시 0분 3초"},     // 12-hour, marker before
        {"fi_FI", 3'000, "0.00.03"},               // another separator
        {"fr_CA", 3'000, "00 h 00 min 03 s"},      // words between the fields
        {"it_IT", 3'000, "00:00:03"},
    };
    for (const WidthCase &c : cases) {
        SCOPED_TRACE(c.locale);
        const QString text = timeOfDayText(c.ms, QLocale(QString::fromLatin1(c.locale)));
        EXPECT_EQ(text, QString::fromUtf8(c.text));
        p.Label1->setText(text);
        // Read straight after setText() with no event processing between, so the label has to
        // resize, and its neighbours move, within that call.
        const QRect label = p.Label1->geometry();
        EXPECT_EQ(label.topLeft(), designPlace);
        EXPECT_EQ(label.height(), 13);
        EXPECT_GE(label.width(), p.Label1->fontMetrics().horizontalAdvance(text));
        for (QObject *o : p.Panel1->children()) {
            auto *control = qobject_cast<QWidget *>(o);
            // children() also returns objects that are not widgets, for which the cast gives null.
            // Hidden controls may overlap the label; isVisible() can tell them apart only because
            // the window was shown above.
            if (control && control != p.Label1 && control->isVisible())
                EXPECT_FALSE(control->geometry().intersects(label)) << control->metaObject()->className();
        }
        // The credit line still shows whole.
        EXPECT_LE(p.Label2->x() + p.Label2->fontMetrics().horizontalAdvance(p.Label2->text()), p.Panel1->width());
    }
    // A short text gives the controls their design places back.
    p.Label1->setText(QStringLiteral("0:00:00"));
    if (p.btnsync)
        EXPECT_EQ(p.btnsync->pos(), QPoint(272, 8));
    EXPECT_EQ(p.Label2->pos(), QPoint(384, 16));
}
