#include "TImage.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QPainter>
#include <QResizeEvent>
#include <algorithm>
#include <vector>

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
    // Painted now rather than through update(): this call is already the
    // merged request, and update()'s own deferral held the first frame after
    // opening a file back by 50 to 90 ms (until the next frame's request).
    repaint();
}

namespace {

// Nearest-neighbour stretch of a 24-bit picture (DIB bytes: blue, green,
// red) over all of `target`, a 32-bit image, reading bottom-up rows in
// reverse. Qt would first convert the whole 24-bit frame to 32 bits on every
// paint; this touches each target pixel once.
void stretchBgr24(const QImage &source, bool bottomUp, QImage &target)
{
    const int sw = source.width(), sh = source.height();
    const int tw = target.width(), th = target.height();
    std::vector<int> columns(static_cast<std::size_t>(tw));
    for (int x = 0; x < tw; ++x) // the source pixel under the centre of target pixel x
        columns[std::size_t(x)] = int((2 * qint64(x) + 1) * sw / (2 * qint64(tw))) * 3;
    for (int y = 0; y < th; ++y) {
        int row = int((2 * qint64(y) + 1) * sh / (2 * qint64(th)));
        if (bottomUp)
            row = sh - 1 - row;
        const uchar *in = source.constScanLine(row);
        auto *out = reinterpret_cast<QRgb *>(target.scanLine(y));
        for (int x = 0; x < tw; ++x) {
            const uchar *p = in + columns[std::size_t(x)];
            out[x] = qRgb(p[2], p[1], p[0]);
        }
    }
}

} // namespace

void TImage::paintEvent(QPaintEvent *)
{
    // The lock only covers taking a shallow copy (and giving it back); the
    // stretching happens outside it.
    TBitmap::Snapshot picture = m_bitmap.snapshot();
    if (!picture.image.isNull() && !rect().isEmpty()) {
        QPainter painter(this);
        // Stretched over the whole client rectangle: the aspect ratio is not kept.
        if (picture.image.format() == QImage::Format_BGR888) {
            if (m_stretched.size() != size())
                m_stretched = QImage(size(), QImage::Format_RGB32);
            stretchBgr24(picture.image, picture.bottomUp, m_stretched);
            painter.drawImage(0, 0, m_stretched);
        } else {
            if (picture.bottomUp) {
                painter.translate(0, height());
                painter.scale(1, -1);
            }
            painter.drawImage(rect(), picture.image);
        }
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
