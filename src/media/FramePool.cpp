#include "FramePool.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

#include <sys/mman.h>
#include <unistd.h>

namespace zentara {

namespace {

bool fits(const QImage &picture, QSize size, QImage::Format format)
{
    return !picture.isNull() && picture.size() == size && picture.format() == format;
}

// Keeps `picture` in a spare slot, unless the slot holds one that nobody
// else holds and `picture` is still held: a free spare is worth more.
void keep(QImage &slot, QImage &&picture)
{
    if (picture.isNull() || (slot.isDetached() && !picture.isDetached()))
        return;
    slot = std::move(picture);
}

// Gives the whole pages inside [bytes, bytes + size) back to the system: the
// memory stays the picture's, reading as zero until it is written again.
// What its frames do not read costs the process no memory then (a 4K frame's
// rows are 25 MB).
void releasePages(uchar *bytes, std::size_t size)
{
    static const std::uintptr_t page = std::uintptr_t(sysconf(_SC_PAGESIZE));
    const std::uintptr_t from = (reinterpret_cast<std::uintptr_t>(bytes) + page - 1) & ~(page - 1);
    const std::uintptr_t to = (reinterpret_cast<std::uintptr_t>(bytes) + size) & ~(page - 1);
    if (to > from)
        madvise(reinterpret_cast<void *>(from), to - from, MADV_DONTNEED);
}

} // namespace

// --- Fill --------------------------------------------------------------------

FramePool::Fill::Fill(Fill &&other) noexcept
    : m_pool(std::exchange(other.m_pool, nullptr)), m_lock(std::move(other.m_lock)),
      m_rows(std::move(other.m_rows)), m_stretch(std::move(other.m_stretch)),
      m_rowBits(std::exchange(other.m_rowBits, nullptr)), m_rowStride(other.m_rowStride),
      m_rowSize(other.m_rowSize), m_format(other.m_format), m_rowsInPlace(other.m_rowsInPlace),
      m_stretchInPlace(other.m_stretchInPlace), m_handedOver(other.m_handedOver),
      m_rowsLater(std::move(other.m_rowsLater))
{
}

FramePool::Fill::~Fill()
{
    if (!m_pool)
        return;
    // Still under the pool's lock (m_lock goes after this body). Rows left
    // for later over the picture on show are that picture's now, as written
    // ones would be.
    if (!m_handedOver && m_rowsInPlace && m_rowsLater)
        m_pool->m_rowsLater = std::move(m_rowsLater);
    else if (!m_handedOver && m_rowsInPlace)
        m_pool->m_rowsWritten = true;
    keep(m_pool->m_spare, std::move(m_rows));
    keep(m_pool->m_spareStretch, std::move(m_stretch));
}

void FramePool::Fill::setRowsLater(RowMaker maker)
{
    m_rowsLater = std::move(maker);
    // Only over the picture on show, whose rows were written by an earlier
    // frame; a picture of its own was written by none or goes back as a spare.
    if (m_rowsInPlace && m_pool->m_rowsWritten && m_rowBits) {
        releasePages(m_rowBits, rowBytes());
        m_pool->m_rowsWritten = false;
    }
}

bool FramePool::Fill::makeRows()
{
    if (!m_rowsLater)
        return true;
    const RowMaker maker = std::exchange(m_rowsLater, RowMaker());
    if (m_rowsInPlace)
        m_pool->m_rowsWritten = true;
    return m_rowBits && maker(m_rowBits, m_rowStride);
}

// --- FramePool -------------------------------------------------------------

void FramePool::makeRowsOnShow() const
{
    if (!m_rowsLater)
        return;
    const RowMaker maker = std::exchange(m_rowsLater, RowMaker());
    if (m_image.isNull())
        return;
    // Nobody holds a copy of a picture whose rows are still to be made (every
    // copy is taken through here), so bits() writes the picture itself.
    uchar *rows = m_image.bits();
    m_rowsWritten = true;
    // Rows that cannot be made show black, not an older frame's bytes.
    if (!maker(rows, m_image.bytesPerLine()))
        std::memset(rows, 0, std::size_t(m_image.sizeInBytes()));
}

FramePool::Shown FramePool::shown() const
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    makeRowsOnShow();
    return {m_image, m_bottomUp, m_stretched};
}

FramePool::Shown FramePool::shown(QSize at) const
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (!m_image.isNull() && m_stretched.size() == at && m_stretched.format() == QImage::Format_RGB32)
        return {QImage(), m_bottomUp, m_stretched, true};
    makeRowsOnShow();
    return {m_image, m_bottomUp, m_stretched};
}

QImage FramePool::image() const
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    makeRowsOnShow();
    return m_image;
}

void FramePool::makeRows()
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    makeRowsOnShow();
}

bool FramePool::isEmpty() const
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return m_image.isNull();
}

bool FramePool::bottomUp() const
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return m_bottomUp;
}

FramePool::Fill FramePool::take(const Request &request)
{
    Fill fill(this); // takes the lock
    if (request.rows.isEmpty())
        return fill;
    // isDetached(): no paint (nor anyone else) holds a copy; bits() of a
    // detached image is its own, not a copy.
    if (request.overShown && m_imageFilled && fits(m_image, request.rows, request.format) && m_image.isDetached()) {
        m_spare = QImage(); // not needed while frames go over the picture on show
        m_rowsLater = RowMaker(); // the older frame's rows are never wanted now
        fill.m_rowsInPlace = true;
        fill.m_rowBits = m_image.bits();
        fill.m_rowStride = m_image.bytesPerLine();
        // The stretch goes over the one on show only with the rows it belongs to.
        fill.m_stretchInPlace = !request.stretchTo.isEmpty() && m_stretched.size() == request.stretchTo
                                && m_stretched.isDetached();
    } else {
        if (fits(m_spare, request.rows, request.format) && m_spare.isDetached())
            fill.m_rows = std::exchange(m_spare, QImage());
        else {
            m_spare = QImage(); // the wrong size or still painted: let it go
            fill.m_rows = QImage(request.rows, request.format);
        }
        if (fill.m_rows.isNull())
            return fill; // no memory: a null fill
        fill.m_rowBits = fill.m_rows.bits();
        fill.m_rowStride = fill.m_rows.bytesPerLine();
    }
    fill.m_rowSize = request.rows;
    fill.m_format = request.format;

    const QSize to = request.stretchTo;
    if (!to.isEmpty() && !fill.m_stretchInPlace) {
        const auto held = [&](const QImage &picture) { return picture.size() == to && !picture.isDetached(); };
        if (m_spareStretch.size() == to && m_spareStretch.isDetached())
            fill.m_stretch = std::exchange(m_spareStretch, QImage());
        else if (!held(m_stretched) && !held(m_spareStretch))
            fill.m_stretch = newStretch(to);
    }
    return fill;
}

bool FramePool::handOver(Fill &fill, bool bottomUp)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (fill.isNull() || fill.m_handedOver)
        return false;
    if (fill.m_rowsInPlace) {
        // Written over a picture on show: this pool's, and still the one on show.
        if (fill.m_pool != this || m_image.constBits() != fill.m_rowBits)
            return false;
        // Its stretch: written over too, or swapped for the fill's own, or
        // for none, so that no older one stays with the newer rows.
        if (!fill.m_stretchInPlace)
            keep(m_spareStretch, std::exchange(m_stretched, std::move(fill.m_stretch)));
    } else {
        keep(m_spare, std::exchange(m_image, std::move(fill.m_rows)));
        keep(m_spareStretch, std::exchange(m_stretched, std::move(fill.m_stretch)));
    }
    // Rows of a picture of the fill's own may have been written before (a
    // spare); over the one on show, only if the fill wrote them.
    m_rowsWritten = !fill.m_rowsInPlace || !fill.m_rowsLater || m_rowsWritten;
    m_rowsLater = std::move(fill.m_rowsLater); // none: the fill wrote them
    fill.m_handedOver = true;
    m_bottomUp = bottomUp;
    m_imageFilled = true;
    changed();
    return true;
}

void FramePool::show(QImage image, bool bottomUp)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    keep(m_spare, std::exchange(m_image, std::move(image)));
    keep(m_spareStretch, std::exchange(m_stretched, QImage())); // the new image came without one
    m_rowsLater = RowMaker();
    m_rowsWritten = true;
    m_bottomUp = bottomUp;
    m_imageFilled = false;
    changed();
}

QImage FramePool::takeStretch(QSize size)
{
    std::function<QImage(QSize)> allocator;
    {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        if (m_spareStretch.size() == size && m_spareStretch.isDetached())
            return std::exchange(m_spareStretch, QImage());
        allocator = m_allocator;
    }
    QImage picture = allocator ? allocator(size) : QImage();
    return picture.isNull() ? QImage(size, QImage::Format_RGB32) : picture;
}

QImage FramePool::newStretch(QSize size)
{
    QImage picture = m_allocator ? m_allocator(size) : QImage();
    return picture.isNull() ? QImage(size, QImage::Format_RGB32) : picture;
}

void FramePool::giveBack(QImage &picture)
{
    // The reference count drops under the lock, so a fill that finds the
    // picture free afterwards also sees every read made of it.
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (picture.isNull())
        return;
    const uchar *bits = picture.constBits();
    const bool ours = bits == m_image.constBits() || bits == m_stretched.constBits() || bits == m_spare.constBits()
                      || bits == m_spareStretch.constBits();
    if (!ours && picture.format() == QImage::Format_RGB32)
        keep(m_spareStretch, std::move(picture));
    else if (!ours && picture.format() == QImage::Format_BGR888)
        keep(m_spare, std::move(picture));
    picture = QImage();
}

void FramePool::setAllocator(std::function<QImage(QSize)> allocator)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_allocator = std::move(allocator);
    m_spareStretch = QImage(); // made by the allocator before
}

void FramePool::setShownSize(QSize size)
{
    const auto w = static_cast<std::uint32_t>(std::max(0, size.width()));
    const auto h = static_cast<std::uint32_t>(std::max(0, size.height()));
    m_shownSize.store(std::uint64_t(w) << 32 | h, std::memory_order_relaxed);
}

QSize FramePool::shownSize() const
{
    const std::uint64_t s = m_shownSize.load(std::memory_order_relaxed);
    return QSize(int(s >> 32), int(s & 0xffffffffu));
}

void FramePool::setWindowSize(QSize size)
{
    const auto w = static_cast<std::uint32_t>(std::max(0, size.width()));
    const auto h = static_cast<std::uint32_t>(std::max(0, size.height()));
    m_windowSize.store(std::uint64_t(w) << 32 | h, std::memory_order_relaxed);
}

QSize FramePool::windowSize() const
{
    const std::uint64_t s = m_windowSize.load(std::memory_order_relaxed);
    return QSize(int(s >> 32), int(s & 0xffffffffu));
}

void FramePool::changed()
{
    if (m_onChange)
        m_onChange();
}

} // namespace zentara
