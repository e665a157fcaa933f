#pragma once
#include <QPointer>
#include <QWidget>

#include "TImage.h"

namespace zentara {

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

private:
    QPointer<TFormPlaySnap> m_player; // UI thread
};

} // namespace zentara
