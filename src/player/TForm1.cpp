#include "TForm1.h"

#include <QPalette>
#include <QVBoxLayout>

#include "ScreenSnap.h"
#include "TFormPlaySnap.h"
#include "media/TSampleGrabber.h"

namespace zentara {

TForm1::TForm1(TFormPlaySnap *player) : QWidget(nullptr), m_player(player)
{
    setWindowTitle(QStringLiteral("Zentara - monitor secondario"));
    // Not the main window: closing it only hides it, and the program goes on.
    setAttribute(Qt::WA_QuitOnClose, false);

    // Black wherever the picture paints nothing (before the first frame).
    QPalette p = palette();
    p.setColor(QPalette::Window, Qt::black);
    setPalette(p);
    setAutoFillBackground(true);
    QFont f = font();
    f.setPointSize(8);
    setFont(f);

    Image = new TImage(this);
    Image->setToolTip(QStringLiteral("Usa tasto destro mouse per accedere al menu"));
    if (player)
        Image->setPopupMenu(player->PopupMenu1);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(Image);

    // Design bounds; hidden until the player window shows it.
    move(436, 229);
    resize(502, 319);
    new ScreenSnap(this);
}

TForm1::~TForm1()
{
    if (m_player && m_player->mirror() == this)
        m_player->SampleGrabber->runBetweenBuffers([this] { m_player->setMirror(nullptr); });
}

} // namespace zentara
