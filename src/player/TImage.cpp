#include "TImage.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QPainter>
#include <QResizeEvent>
#include <QPaintEngine>
#include <algorithm>
#include <cstring>

#include "ShareableImage.h"
#include "ShmPresenter.h"

namespace zentara {

TImage::TImage(QWidget *parent) : QWidget(parent)
{
    m_width.store(width());
    m_height.store(height());
    // Called under the bitmap's lock, on whichever thread changed it.
    m_bitmap.setOnChange([this] {
        if (!presentHere())
            requestRepaint();
    });
}

TImage::~TImage()
{
    // The presenter waits for the screen to finish reading and lets go of
    // the pictures it held under the picture's lock, as a paint does.
    TCanvasLock lock(&m_bitmap);
    m_screen.reset();
    m_presenter.reset();
}

QPaintEngine *TImage::paintEngine() const
{
    return m_presenter ? nullptr : QWidget::paintEngine();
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

bool TImage::presentHere()
{
    if (!m_screen)
        return false;
    const QSize shown(m_width.load(), m_height.load());
    TBitmap::Snapshot picture = m_bitmap.snapshot(shown);
    // Waiting (one round trip on our own connection) until the server has
    // read the stretch lets the next frame be stretched into it again.
    const bool presented = picture.stretchOnly && m_screen->present(picture.stretched);
    if (presented)
        m_screen->collect([this](QImage &copy) { m_bitmap.releaseCopy(copy); }, true);
    m_bitmap.releaseCopy(picture.image);
    m_bitmap.releaseCopy(picture.stretched);
    return presented;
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

void TImage::stretchRows(const TBitmap::Snapshot &picture, uchar *out, qsizetype outStride)
{
    if (!m_tile) {
        if (!m_stretch || m_stretch->target() != size() || m_stretch->sourceSize() != picture.image.size())
            m_stretch.emplace(picture.image.width(), picture.image.height(), size());
        m_stretch->picture(picture.image, picture.bottomUp, out, outStride);
        return;
    }
    // A tile's rows, which came without their stretch.
    if (m_tile->plan().window == size() && picture.image.size() == m_tile->converted().size()
        && !m_tile->plan().isEmpty()) {
        m_tile->picture(picture.image.constBits(), picture.image.bytesPerLine(), out, outStride);
        return;
    }
    // Shown at another size than the tile was made for (the window was
    // resized): the last stretch scaled, until the next frame comes for it.
    QImage window(out, width(), height(), outStride, QImage::Format_RGB32);
    window.fill(Qt::black);
    if (!picture.stretched.isNull() && !m_tile->plan().isEmpty()) {
        QPainter painter(&window);
        painter.drawImage(rect(), picture.stretched);
    }
}

void TImage::presentPicture(const TBitmap::Snapshot &picture)
{
    ShmPresenter &presenter = *m_presenter;
    if (picture.stretched.size() == size() && picture.stretched.format() == QImage::Format_RGB32
        && presenter.present(picture.stretched))
        return; // stretched by the grabber, in memory the server reads
    // The pool's spare stretch, the one the frames' supplier
    // stretches into as well: one picture of the window's size between them.
    QImage own = m_bitmap.pool().takeStretch(size());
    if (picture.stretchOnly) {
        // A stretch in ordinary memory: copied into memory the server reads.
        const std::size_t rowBytes = std::size_t(width()) * 4;
        for (int y = 0; y < height(); ++y)
            std::memcpy(own.scanLine(y), picture.stretched.constScanLine(y), rowBytes);
    } else if (picture.image.isNull()) {
        own.fill(Qt::black); // before the first frame
    } else if (picture.image.format() == QImage::Format_BGR888) {
        stretchRows(picture, own.bits(), own.bytesPerLine());
    } else {
        QPainter painter(&own);
        if (picture.bottomUp) {
            painter.translate(0, height());
            painter.scale(1, -1);
        }
        painter.drawImage(rect(), picture.image);
    }
    presenter.present(own); // its copy stays until the server has read it
    m_bitmap.pool().giveBack(own);
}

void TImage::paintEvent(QPaintEvent *)
{
    // The lock only covers taking a shallow copy (and giving it back); the
    // stretching happens outside it.
    if (m_presenter && !m_presenter->drawsOn(internalWinId())) {
        TCanvasLock lock(&m_bitmap); // as below: it lets go of pictures
        m_presenter = ShmPresenter::create(this); // the native window was made anew
        m_screen = m_presenter ? ShmPresenter::createOwnConnection(this) : nullptr;
        if (!m_presenter) {
            setAttribute(Qt::WA_PaintOnScreen, false);
            m_bitmap.pool().setAllocator({});
        }
    }
    if (m_presenter) {
        // Pictures the screen has read are let go of under the lock, so that
        // the grabber may fill them again.
        m_presenter->collect([this](QImage &picture) { m_bitmap.releaseCopy(picture); });
        // Only the stretch, when one of this size came with the frame: the
        // frame itself stays free to be written over by the next one.
        TBitmap::Snapshot picture;
        {
            TCanvasLock lock(&m_bitmap); // the picture and the tile it was made for, together
            picture = m_bitmap.snapshot(size());
            m_tile = m_bitmap.tile();
        }
        if (!rect().isEmpty()) {
            presentPicture(picture);
            if (!picture.image.isNull() || picture.stretchOnly)
                ++m_paints;
        }
        m_bitmap.releaseCopy(picture.image);
        m_bitmap.releaseCopy(picture.stretched);
        // Waiting here (one round trip) until the server has read the
        // picture lets the next frame be stretched into that same picture:
        // one in use instead of two.
        m_presenter->collect([this](QImage &picture) { m_bitmap.releaseCopy(picture); }, true);
        return;
    }
    TBitmap::Snapshot picture;
    {
        TCanvasLock lock(&m_bitmap);
        picture = m_bitmap.snapshot();
        m_tile = m_bitmap.tile();
    }
    if (!picture.image.isNull() && !rect().isEmpty()) {
        QPainter painter(this);
        // Stretched over the whole client rectangle: the aspect ratio is not kept.
        if (picture.image.format() == QImage::Format_BGR888) {
            // Stretched already by the grabber as it made the frame, or here.
            const bool stretched = picture.stretched.size() == size()
                                   && picture.stretched.format() == QImage::Format_RGB32;
            QPoint at;
            QImage *target = directTarget(painter, at);
            if (target && QRect(QPoint(0, 0), target->size()).contains(QRect(at, size()))) {
                // Straight into the window's backing store: no picture of
                // the window's size to copy there afterwards.
                painter.end();
                uchar *out = target->bits() + at.y() * target->bytesPerLine() + at.x() * 4;
                if (stretched) {
                    const std::size_t rowBytes = std::size_t(width()) * 4;
                    for (int y = 0; y < height(); ++y)
                        std::memcpy(out + y * target->bytesPerLine(), picture.stretched.constScanLine(y), rowBytes);
                } else {
                    stretchRows(picture, out, target->bytesPerLine());
                }
            } else if (stretched) {
                painter.drawImage(0, 0, picture.stretched);
            } else {
                if (m_stretched.size() != size())
                    m_stretched = QImage(size(), QImage::Format_RGB32);
                stretchRows(picture, m_stretched.bits(), m_stretched.bytesPerLine());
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
    m_bitmap.releaseCopy(picture.stretched);
}

void TImage::resizeEvent(QResizeEvent *event)
{
    m_width.store(event->size().width());
    m_height.store(event->size().height());
    m_bitmap.setWindowSize(event->size());
    if (isVisible())
        m_bitmap.setShownSize(event->size());
    QWidget::resizeEvent(event);
}

void TImage::showEvent(QShowEvent *event)
{
    if (!m_presenterTried) {
        m_presenterTried = true;
        m_presenter = ShmPresenter::create(this);
        if (m_presenter) {
            {
                TCanvasLock lock(&m_bitmap);
                m_screen = ShmPresenter::createOwnConnection(this);
            }
            // Painted by the presenter alone, onto the window itself.
            setAttribute(Qt::WA_PaintOnScreen);
            setAttribute(Qt::WA_NoSystemBackground);
            setAttribute(Qt::WA_OpaquePaintEvent);
            m_bitmap.pool().setAllocator(makeShareableImage);
        }
    }
    // Whoever supplies frames may stretch them to this size as it makes them.
    m_bitmap.setWindowSize(size());
    m_bitmap.setShownSize(size());
    QWidget::showEvent(event);
}

void TImage::hideEvent(QHideEvent *event)
{
    m_bitmap.setWindowSize(size());
    m_bitmap.setShownSize(QSize());
    QWidget::hideEvent(event);
}

void TImage::contextMenuEvent(QContextMenuEvent *event)
{
    if (m_popupMenu)
        m_popupMenu->popup(event->globalPos());
}

} // namespace zentara
