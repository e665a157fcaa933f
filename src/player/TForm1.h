#pragma once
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

    TImage *Image;
};

} // namespace zentara
