#include "TImage.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QPainter>
#include <QResizeEvent>
#include <QPaintEngine>
#include <QtEndian>
#include <algorithm>
#include <cstring>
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
// red) into `out` (32-bit 0xffRRGGBB pixels, `outStride` bytes a row) of
// tw x th pixels, reading bottom-up rows in reverse. Qt would first convert
// the whole 24-bit frame to 32 bits on every paint; this touches each target
// pixel once, with one 4-byte load per pixel: blue, green, red and the next
// byte read as a little-endian word are 0x??RRGGBB.
void stretchBgr24(const QImage &source, bool bottomUp, uchar *out, qsizetype outStride, int tw, int th,
                  std::vector<int> &columns)
{
    const int sw = source.width(), sh = source.height();
    columns.resize(static_cast<std::size_t>(tw));
    for (int x = 0; x < tw; ++x) // the source pixel under the centre of target pixel x
        columns[std::size_t(x)] = int((2 * qint64(x) + 1) * sw / (2 * qint64(tw))) * 3;
    // Columns whose 4-byte load stays inside the row: all but those that
    // read the row's last pixel.
    int wide = tw;
    while (wide > 0 && columns[std::size_t(wide - 1)] + 4 > sw * 3)
        --wide;
    const int *col = columns.data();
    for (int y = 0; y < th; ++y) {
        int row = int((2 * qint64(y) + 1) * sh / (2 * qint64(th)));
        if (bottomUp)
            row = sh - 1 - row;
        const uchar *in = source.constScanLine(row);
        auto *o = reinterpret_cast<quint32 *>(out + y * outStride);
        for (int x = 0; x < wide; ++x) {
            quint32 v;
            std::memcpy(&v, in + col[x], 4);
            o[x] = 0xff000000u | (qFromLittleEndian(v) & 0x00ffffffu);
        }
        for (int x = wide; x < tw; ++x) {
            const uchar *p = in + col[x];
            o[x] = qRgb(p[2], p[1], p[0]);
        }
    }
}

// The 32-bit image the painter draws into, and where this widget sits in
// it, when it is a plain image (the raster backing store) that the picture
// can be stretched into directly; null otherwise (another device, scaling
// for a high-density screen, a rotation).
QImage *directTarget(QPainter &painter, QPoint &offset)
{
    QPaintEngine *engine = painter.paintEngine();
    QPaintDevice *device = engine ? engine->paintDevice() : nullptr;
    if (!device || device->devType() != QInternal::Image)
        return nullptr;
    auto *image = static_cast<QImage *>(device);
    if (image->format() != QImage::Format_RGB32 && image->format() != QImage::Format_ARGB32_Premultiplied)
        return nullptr;
    if (image->devicePixelRatio() != 1.0)
        return nullptr;
    const QTransform t = painter.deviceTransform();
    if (t.type() > QTransform::TxTranslate || t.dx() != qRound(t.dx()) || t.dy() != qRound(t.dy()))
        return nullptr;
    offset = QPoint(qRound(t.dx()), qRound(t.dy()));
    return image;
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
            QPoint at;
            QImage *target = directTarget(painter, at);
            if (target && QRect(QPoint(0, 0), target->size()).contains(QRect(at, size()))) {
                // Straight into the window's backing store: no picture of
                // the window's size to copy there afterwards.
                painter.end();
                stretchBgr24(picture.image, picture.bottomUp, target->bits() + at.y() * target->bytesPerLine() + at.x() * 4,
                             target->bytesPerLine(), width(), height(), m_columns);
            } else {
                if (m_stretched.size() != size())
                    m_stretched = QImage(size(), QImage::Format_RGB32);
                stretchBgr24(picture.image, picture.bottomUp, m_stretched.bits(), m_stretched.bytesPerLine(),
                             m_stretched.width(), m_stretched.height(), m_columns);
                painter.drawImage(0, 0, m_stretched);
            }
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
