#pragma once
#include <QWidget>

namespace zentara {

class TFormPlaySnap;

// The master's hidden sync sender window. (Filled in by the sync channel.)
class TSenderMainForm : public QWidget {
    Q_OBJECT
public:
    explicit TSenderMainForm(TFormPlaySnap *player);
    void SendDataButtonClick(QObject *sender);

private:
    TFormPlaySnap *m_player;
};

} // namespace zentara
