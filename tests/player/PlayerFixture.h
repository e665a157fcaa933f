#pragma once
#include <QAction>
#include <QEvent>
#include <QStringList>
#include <QTest>
#include <chrono>
#include <gtest/gtest.h>
#include <memory>

#include "TestSupport.h"

#include "player/TForm1.h"
#include "media/TFilterGraph.h"
#include "player/TFormPlaySnap.h"

namespace zentara::test {

// The player window and the mirror window as start-up creates them, with the
// order in which they became visible.
struct PlayerWindows : QObject {
    explicit PlayerWindows(ProgramKind kind)
        : player(std::make_unique<TFormPlaySnap>(kind)), mirror(std::make_unique<TForm1>(player.get()))
    {
        player->setMirror(mirror.get());
        // The player's 15 s bound for opening a file is the product's (the
        // error box a user gets); these tests check what follows an open, and
        // a sanitizer build on two busy cores can need longer to preroll.
        player->FilterGraph->setRenderTimeout(std::chrono::seconds(120));
        player->installEventFilter(this);
        mirror->installEventFilter(this);
    }
    ~PlayerWindows() override
    {
        mirror.reset();
        player.reset();
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show)
            shown << (watched == player.get() ? QStringLiteral("player") : QStringLiteral("mirror"));
        return false;
    }

    std::unique_ptr<TFormPlaySnap> player;
    std::unique_ptr<TForm1> mirror;
    QStringList shown;
};

// The mirror's full screen through each of its ways in (the menu item, F11,
// a double-click) covers exactly `monitor` and Escape brings the window back
// as it was. The windows must be shown already.
inline void expectMirrorFullScreenCovers(PlayerWindows &w, const QRect &monitor)
{
    TForm1 &m = *w.mirror;
    const QRect normal = m.geometry();
    const QPoint normalFrame = m.frameGeometry().topLeft();
    auto isFull = [&] {
        return m.fullScreen() && m.geometry() == monitor && m.frameGeometry() == monitor
            && m.Image->geometry() == QRect(QPoint(0, 0), monitor.size()) && w.player->Schermointero1->isChecked();
    };
    auto isNormal = [&] { return !m.fullScreen() && m.frameGeometry().topLeft() == normalFrame && m.geometry() == normal && !w.player->Schermointero1->isChecked(); };

    w.player->Schermointero1->trigger();
    EXPECT_TRUE(waitFor(isFull)) << "menu item: " << m.geometry().x() << "," << m.geometry().y() << " "
                                 << m.geometry().width() << "x" << m.geometry().height();
    QTest::keyClick(&m, Qt::Key_Escape);
    EXPECT_TRUE(waitFor(isNormal)) << "Escape";

    QTest::keyClick(&m, Qt::Key_F11);
    EXPECT_TRUE(waitFor(isFull)) << "F11";
    QTest::keyClick(&m, Qt::Key_F11);
    EXPECT_TRUE(waitFor(isNormal)) << "F11 again";

    QTest::mouseDClick(m.Image, Qt::LeftButton, {}, QPoint(20, 20));
    EXPECT_TRUE(waitFor(isFull)) << "double-click";
    w.player->Schermointero1->trigger();
    EXPECT_TRUE(waitFor(isNormal)) << "menu item again";
}

} // namespace zentara::test
