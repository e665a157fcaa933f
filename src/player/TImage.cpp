#include "TImage.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QPainter>
#include <QResizeEvent>
#include <algorithm>

namespace zentara {

TImage::TImage(QWidget *parent) : QWidget(parent)
{
    m_width.store(width());
    m_height.store(height());
    // Called under the bitmap's lock, on whichever thread changed it.
    m_bitmap.setOnChange([this] { requestRepaint(); });
}

TBitmap *TImage::Canvas()
{
    TCanvasLock lock(&m_bitmap);
    if (m_bitmap.isEmpty()) {
        // The size the UI thread last saw; at least one pixel, as an image
        // needs one.
        QImage blank(std::max(1, m_width.load()), std::max(1, m_height.load()), QImage::Format_BGR888);
        blank.fill(Qt::white);
        m_bitmap.setImage(std::move(blank), false);
    }
    return &m_bitmap;
}

void TImage::requestRepaint()
{
    // One queued update at a time: the changes of a busy UI thread merge into
    // the paint of the latest picture. Posting never waits for the UI thread.
    // (Invoked by name: the queued call then lives wholly inside Qt.)
    if (!m_repaintPending.exchange(true))
        QMetaObject::invokeMethod(this, "repaintRequested", Qt::QueuedConnection);
}

void TImage::repaintRequested()
{
    m_repaintPending.store(false);
    // From now on every paint covers the whole control.
    if (!testAttribute(Qt::WA_OpaquePaintEvent))
        setAttribute(Qt::WA_OpaquePaintEvent);
    update();
}

void TImage::paintEvent(QPaintEvent *)
{
    // The lock only covers taking a shallow copy (and giving it back); the
    // stretching happens outside it.
    TBitmap::Snapshot picture = m_bitmap.snapshot();
    if (!picture.image.isNull()) {
        QPainter painter(this);
        const QRect target = rect();
        if (picture.bottomUp) {
            painter.translate(0, target.height());
            painter.scale(1, -1);
        }
        painter.drawImage(target, picture.image); // aspect ratio not kept
        ++m_paints;
    }
    // Before the first frame nothing is painted and the black window shows.
    m_bitmap.releaseCopy(picture.image);
}

void TImage::resizeEvent(QResizeEvent *event)
{
    m_width.store(event->size().width());
    m_height.store(event->size().height());
    QWidget::resizeEvent(event);
}

void TImage::contextMenuEvent(QContextMenuEvent *event)
{
    if (m_popupMenu)
        m_popupMenu->popup(event->globalPos());
}

} // namespace zentara
