#pragma once
#include <QPointer>
#include <QWidget>

#include "TImage.h"
#include "media/TileGeometry.h"

namespace zentara {

class FullScreen;
class TFormPlaySnap;

// The mirror window: black, its one control the stretched picture Image.
// Closing it only hides it.
class TForm1 : public QWidget {
    Q_OBJECT
public:
    explicit TForm1(TFormPlaySnap *player);
    // Takes itself out of the player's frame handler first, so that no frame
    // arrives into a destroyed picture.
    ~TForm1() override;

    TImage *Image;

    // Full screen on the mirror's own monitor (the one holding its centre):
    // the picture stretched over the whole monitor, through the window
    // manager where one runs (FullScreen). Leaving it brings back the window
    // as it was. A double-click or F11 toggles it, Escape leaves.
    void setFullScreen(bool on);
    void toggleFullScreen() { setFullScreen(!fullScreen()); }
    // Whether the mirror is in full screen by one of the ways above.
    bool fullScreen() const;

    // The part of the frames this mirror shows, and its turn: the whole
    // frame, upright, unless a wall says otherwise. Set at start-up (UI
    // thread), before any graph exists.
    void setView(const TileView &view);
    TileView view() const { return m_view; }

signals:
    // The window went into or out of full screen (UI thread).
    void fullScreenChanged(bool on);

protected:
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    QPointer<TFormPlaySnap> m_player; // UI thread
    FullScreen *m_fullScreen;         // UI thread; a child of this window
    TileView m_view;                  // UI thread
};

} // namespace zentara
