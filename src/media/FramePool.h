#pragma once
// The pictures of one mirror's frames and the rules for filling them again.
// A supplier takes a picture to fill (the frame's rows and, when the mirror
// is shown at a known size, their stretch to it), fills it and hands it over;
// the picture on show is then that frame. Paints and the screen read copies
// of what is on show and give them back. Every buffer of the path lives here,
// so that one frame picture and one stretch stay in use however long it plays.
//
// The rule all of it follows: a picture is filled only while nobody else
// holds a copy of it (QImage::isDetached() under the pool's lock; copies are
// given back under that lock too, so that a fill sees every read made of it).
//
// A supplier that fills only the stretch may leave the frame's rows to be
// made later (Fill::setRowsLater): the first read of the frame on show makes
// them, under the lock, so that every reader sees the same bytes as if they
// had been written at once, and a frame nobody reads costs no rows at all.
#include <QImage>
#include <QSize>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

namespace zentara {

class FramePool {
public:
    FramePool() = default;
    FramePool(const FramePool &) = delete;
    FramePool &operator=(const FramePool &) = delete;

    // The pool's lock (recursive): held while a picture is filled and while a
    // copy is taken or given back; the mirror bitmap's canvas lock.
    void lock() { m_lock.lock(); }
    void unlock() { m_lock.unlock(); }

    // What is on show: the frame's rows with their order, and their stretch
    // when one came with them.
    struct Shown {
        QImage image; // a shallow copy
        bool bottomUp = false;
        QImage stretched;
        bool stretchOnly = false; // image left out: see shown(QSize)
    };
    Shown shown() const;
    // The same, but without the image when a 32-bit stretch to `at` came
    // with it: a paint that shows only the stretch holds no copy of the
    // frame, which the next frame may so be written over.
    Shown shown(QSize at) const;
    QImage image() const; // the frame on show alone (a shallow copy)
    bool isEmpty() const; // no frame on show (its rows are not made for this)
    // Makes the rows of the frame on show now if they were left for later:
    // for a reader of its bytes that does not go through a copy of it.
    void makeRows();
    bool bottomUp() const;

    // What a supplier asks of the next frame.
    struct Request {
        QSize rows;                                  // the frame (or the region of it) filled
        QImage::Format format = QImage::Format_BGR888;
        QSize stretchTo;                             // empty: no stretch
        // The picture on show may be written over (its lock is held from take
        // to hand-over, so no paint sees half a frame). Without, a spare.
        bool overShown = false;
    };

    // A picture being filled. It holds the pool's lock for as long as it
    // lives; what it still holds when it goes is given back to its pool (one
    // written over the picture on show leaves that as it now is: the supplier
    // hands it over, or it never wrote).
    // Writes a frame's rows into `rows` (`stride` bytes a row); false when
    // it cannot (they are left as they were). Runs under the pool's lock on
    // the thread that reads them first.
    using RowMaker = std::function<bool(uchar *rows, qsizetype stride)>;

    class Fill {
    public:
        Fill(Fill &&other) noexcept;
        Fill &operator=(Fill &&) = delete;
        ~Fill(); // gives back what was not handed over

        bool isNull() const { return !m_rowBits; } // memory ran out
        uchar *rows() const { return m_rowBits; }
        qsizetype rowStride() const { return m_rowStride; }
        QSize rowSize() const { return m_rowSize; }
        QImage::Format format() const { return m_format; }
        std::size_t rowBytes() const { return std::size_t(m_rowStride) * std::size_t(m_rowSize.height()); }
        // The stretch to fill, or null: the frame goes without one.
        QImage *stretch() { return m_stretchInPlace ? m_pool->stretchOnShow() : m_stretch.isNull() ? nullptr : &m_stretch; }
        // Whether it was written over the picture on show of `pool`.
        bool writesOver(const FramePool &pool) const { return m_rowsInPlace && m_pool == &pool; }
        // The rows are not written now: `maker` makes them when they are
        // first read, once this picture is on show (or here, by makeRows).
        // Rows written before into this picture are given back to the system
        // (their pages hold nothing anybody will read).
        void setRowsLater(RowMaker maker);
        bool rowsLater() const { return bool(m_rowsLater); }
        // Makes rows left for later now, into rows(); true when they are there.
        bool makeRows();

    private:
        friend class FramePool;
        explicit Fill(FramePool *pool) : m_pool(pool), m_lock(pool->m_lock) {}

        FramePool *m_pool;
        std::unique_lock<std::recursive_mutex> m_lock;
        QImage m_rows;    // a picture of its own, or null when written over the one on show
        QImage m_stretch; // likewise
        uchar *m_rowBits = nullptr;
        qsizetype m_rowStride = 0;
        QSize m_rowSize;
        QImage::Format m_format = QImage::Format_BGR888;
        bool m_rowsInPlace = false;
        bool m_stretchInPlace = false;
        bool m_handedOver = false;
        RowMaker m_rowsLater; // the rows, when they are made only once read
    };

    // A picture to fill: the one on show when asked and nobody else holds it,
    // otherwise the spare when it fits and is free, otherwise a new one (null
    // rows when memory runs out). Its stretch likewise; none while a stretch
    // of that size is still held (a paint, the screen): the paint stretches
    // such a frame into that same picture once it is free, rather than a
    // second one being made. Pixels undefined.
    Fill take(const Request &request);

    // Shows the filled picture with this row order and signals the change.
    // A fill of another pool is taken over (its pictures become this pool's);
    // false for one written over another pool's picture on show.
    bool handOver(Fill &fill, bool bottomUp);

    // Shows an image made elsewhere, with no stretch.
    void show(QImage image, bool bottomUp);

    // A stretch of the picture to `size` for a paint that makes its own: the
    // spare when it fits and is free, else a new one (see setAllocator).
    QImage takeStretch(QSize size);

    // Gives a picture or a copy back, under the lock: a copy of one the pool
    // holds is dropped; a picture of its own is kept as the spare of its kind
    // (24-bit rows or 32-bit stretch), which it hands out once nobody else
    // holds it. `picture` is null afterwards.
    void giveBack(QImage &picture);

    // How new stretches are made (memory the screen reads directly); by
    // default ordinary 32-bit images.
    void setAllocator(std::function<QImage(QSize)> allocator);

    // The size the pictures are shown at: told by the control that paints
    // them (its UI thread), read by any supplier that stretches.
    void setShownSize(QSize size);
    QSize shownSize() const;
    // The size of the control the pictures are for, shown or hidden: a
    // supplier that keeps making pictures while it is hidden makes them for
    // this size, ready for when it is shown again.
    void setWindowSize(QSize size);
    QSize windowSize() const;

    // Called under the lock after each change of what is on show, on the
    // changing thread; it must not wait for the UI thread. Set once before
    // frames flow.
    void setOnChange(std::function<void()> handler) { m_onChange = std::move(handler); }

private:
    QImage *stretchOnShow() { return &m_stretched; }
    // Makes the rows of the frame on show if they were left for later.
    void makeRowsOnShow() const;
    QImage newStretch(QSize size);
    void changed();

    // A std::recursive_mutex rather than Qt's: ThreadSanitizer sees it.
    mutable std::recursive_mutex m_lock;
    mutable QImage m_image;  // guarded by m_lock: the frame on show (its rows made on the first read)
    mutable RowMaker m_rowsLater; // guarded by m_lock: makes m_image's rows, until they are made
    mutable bool m_rowsWritten = false; // guarded by m_lock: m_image's rows may hold pages (written once)
    bool m_bottomUp = false; // guarded by m_lock
    bool m_imageFilled = false; // guarded by m_lock: m_image came from a fill, so a fill may go over it
    QImage m_stretched;      // guarded by m_lock: m_image's stretch, or null
    QImage m_spare;          // guarded by m_lock: rows for a later frame
    QImage m_spareStretch;   // guarded by m_lock: a stretch for a later frame or paint
    std::function<QImage(QSize)> m_allocator; // guarded by m_lock
    std::atomic<std::uint64_t> m_shownSize{0}; // written by the painting thread, read by any: width << 32 | height
    std::atomic<std::uint64_t> m_windowSize{0}; // written by the painting thread, read by any: as m_shownSize
    std::function<void()> m_onChange; // set once on the UI thread before frames flow
};

} // namespace zentara
