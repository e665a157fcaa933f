/*
 * Refits the label to its size hint after a text, font or style change; the handler runs only if
 * the width changed, and construction neither fits nor notifies.
 */
#include "TLabel.h"

#include <QEvent>

namespace zentara {

TLabel::TLabel(const QString &text, QWidget *parent) : QLabel(text, parent) {}

void TLabel::setText(const QString &text)
{
    QLabel::setText(text);
    fitWidth();
}

void TLabel::changeEvent(QEvent *event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        fitWidth();
}

void TLabel::fitWidth()
{
    const int w = sizeHint().width();
    if (w == width())
        return;
    resize(w, height());
    if (m_onResized)
        m_onResized();
}

} // namespace zentara
