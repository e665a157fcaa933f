#pragma once
#include <QEvent>
#include <QStringList>
#include <memory>

#include "player/TForm1.h"
#include "player/TFormPlaySnap.h"

namespace zentara::test {

// The player window and the mirror window as start-up creates them, with the
// order in which they became visible.
struct PlayerWindows : QObject {
    explicit PlayerWindows(ProgramKind kind)
        : player(std::make_unique<TFormPlaySnap>(kind)), mirror(std::make_unique<TForm1>(player.get()))
    {
        player->setMirror(mirror.get());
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

} // namespace zentara::test
