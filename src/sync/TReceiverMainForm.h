#pragma once
#include <QWidget>

namespace zentara {

class TFormPlaySnap;

// The slave's hidden sync receiver window. (Filled in by the sync channel.)
class TReceiverMainForm : public QWidget {
    Q_OBJECT
public:
    explicit TReceiverMainForm(TFormPlaySnap *player);

private:
    TFormPlaySnap *m_player;
};

} // namespace zentara
