// Placeholder until the sync channel lands; delete when TSenderMainForm.cpp and
// TReceiverMainForm.cpp exist.
#include "TReceiverMainForm.h"
#include "TSenderMainForm.h"

namespace zentara {
TSenderMainForm::TSenderMainForm(TFormPlaySnap *player) : QWidget(nullptr), m_player(player) {}
void TSenderMainForm::SendDataButtonClick(QObject *) {}
TReceiverMainForm::TReceiverMainForm(TFormPlaySnap *player) : QWidget(nullptr), m_player(player) {}
} // namespace zentara
