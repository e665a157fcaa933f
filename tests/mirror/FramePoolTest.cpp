// The mirror's frame pool on its own: which picture a fill gets, what a held
// copy keeps, what goes back, and a paint beside a supplier on two threads.
#include <QImage>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "media/FramePool.h"

using namespace zentara;

namespace {

const QSize kRows(66, 30);
const QSize kShown(40, 20);

FramePool::Request frameRequest(QSize stretchTo = QSize(), bool overShown = true)
{
    FramePool::Request r;
    r.rows = kRows;
    r.stretchTo = stretchTo;
    r.overShown = overShown;
    return r;
}

// Fills the rows (and the stretch) with one byte value, as a frame numbered
// `value` would, and hands them over.
void fillAndShow(FramePool &pool, FramePool::Fill &fill, std::uint8_t value)
{
    ASSERT_FALSE(fill.isNull());
    std::memset(fill.rows(), value, fill.rowBytes());
    if (QImage *stretch = fill.stretch())
        std::memset(stretch->bits(), value, std::size_t(stretch->sizeInBytes()));
    ASSERT_TRUE(pool.handOver(fill, false));
}

bool allBytes(const QImage &image, std::uint8_t value)
{
    const uchar *p = image.constBits();
    return std::all_of(p, p + image.sizeInBytes(), [&](uchar b) { return b == value; });
}

struct Shown {
    const uchar *image;
    const uchar *stretch;
};

Shown bitsOnShow(const FramePool &pool)
{
    FramePool::Shown s = pool.shown();
    return {s.image.constBits(), s.stretched.isNull() ? nullptr : s.stretched.constBits()};
}

} // namespace

// While nobody else holds it, every frame is written over the picture on
// show, rows and stretch: one of each however many frames pass. A copy a
// paint holds keeps its pixels; the frames meanwhile go into a second picture,
// and once the copy is given back they go over one picture again.
TEST(FramePool, FramesGoOverThePictureOnShowUnlessAPaintHoldsIt)
{
    FramePool pool;
    int changes = 0;
    pool.setOnChange([&] { ++changes; });
    {
        FramePool::Fill first = pool.take(frameRequest(kShown));
        fillAndShow(pool, first, 1);
    }
    const Shown one = bitsOnShow(pool);
    ASSERT_NE(one.stretch, nullptr);
    for (std::uint8_t k = 2; k < 5; ++k) {
        FramePool::Fill fill = pool.take(frameRequest(kShown));
        EXPECT_TRUE(fill.writesOver(pool));
        fillAndShow(pool, fill, k);
        EXPECT_EQ(bitsOnShow(pool).image, one.image) << "frame " << int(k);
        EXPECT_EQ(bitsOnShow(pool).stretch, one.stretch) << "frame " << int(k);
    }
    EXPECT_EQ(changes, 4);

    FramePool::Shown painting = pool.shown(); // frame 4, as a paint holds it
    {
        FramePool::Fill fill = pool.take(frameRequest(kShown));
        EXPECT_FALSE(fill.writesOver(pool));
        EXPECT_EQ(fill.stretch(), nullptr) << "no second stretch beside a held one";
        fillAndShow(pool, fill, 5);
    }
    EXPECT_TRUE(allBytes(painting.image, 4));
    EXPECT_TRUE(allBytes(painting.stretched, 4));
    EXPECT_NE(bitsOnShow(pool).image, one.image);
    EXPECT_EQ(bitsOnShow(pool).stretch, nullptr) << "frame 5 came without a stretch";
    pool.giveBack(painting.image);
    pool.giveBack(painting.stretched);
    EXPECT_TRUE(painting.image.isNull() && painting.stretched.isNull());

    {
        FramePool::Fill fill = pool.take(frameRequest(kShown));
        EXPECT_TRUE(fill.writesOver(pool));
        ASSERT_NE(fill.stretch(), nullptr);
        EXPECT_EQ(fill.stretch()->constBits(), one.stretch) << "the stretch given back is used again";
        fillAndShow(pool, fill, 6);
    }
    FramePool::Shown six = pool.shown();
    EXPECT_TRUE(allBytes(six.image, 6));
    EXPECT_TRUE(allBytes(six.stretched, 6));
}

// What a fill was given and did not hand over goes back to its pool, and
// nothing is shown; a picture shown from elsewhere is never written over.
TEST(FramePool, AFillNotHandedOverGivesItsPicturesBackAndShownImagesAreNotWrittenOver)
{
    FramePool pool;
    int changes = 0;
    pool.setOnChange([&] { ++changes; });
    QImage elsewhere(kRows, QImage::Format_BGR888);
    elsewhere.fill(Qt::cyan);
    pool.show(elsewhere, true);
    elsewhere = QImage();
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(pool.bottomUp());

    const uchar *given = nullptr;
    {
        FramePool::Fill fill = pool.take(frameRequest());
        EXPECT_FALSE(fill.writesOver(pool)) << "an image shown from elsewhere stays as it is";
        given = fill.rows();
        std::memset(fill.rows(), 9, fill.rowBytes());
    }
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(pool.image().pixel(0, 0), QColor(Qt::cyan).rgb());
    FramePool::Fill again = pool.take(frameRequest());
    EXPECT_EQ(again.rows(), given) << "the picture given back is handed out again";

    // A request of another size or format gets a picture of its own.
    FramePool::Request other = frameRequest();
    other.rows = QSize(8, 8);
    other.format = QImage::Format_RGB32;
    FramePool::Fill small = pool.take(other);
    EXPECT_EQ(small.rowSize(), QSize(8, 8));
    EXPECT_EQ(small.format(), QImage::Format_RGB32);
    EXPECT_EQ(small.rowStride(), 32);
}

// Several mirrors from one delivery: each takes from its own pool a picture
// of its own region's size and a stretch to its own size. A picture filled in
// one pool (the supplier's own, before any mirror took a frame) is taken over
// by the pool it is handed to; one written over a mirror's picture on show
// cannot go to another.
TEST(FramePool, EachConsumerTakesItsOwnSizesAndFillsMoveBetweenPools)
{
    FramePool supplier, left, right;
    left.setShownSize(QSize(30, 40));
    right.setShownSize(QSize(90, 20));
    {
        FramePool::Fill fill = supplier.take(frameRequest());
        std::memset(fill.rows(), 3, fill.rowBytes());
        ASSERT_TRUE(left.handOver(fill, false));
    }
    EXPECT_TRUE(supplier.image().isNull());
    EXPECT_TRUE(allBytes(left.image(), 3));

    for (FramePool *pool : {&left, &right}) {
        FramePool::Request r = frameRequest(pool->shownSize());
        r.rows = QSize(33, 30); // the left or the right half of the frame
        FramePool::Fill fill = pool->take(r);
        ASSERT_FALSE(fill.isNull());
        ASSERT_NE(fill.stretch(), nullptr);
        EXPECT_EQ(fill.stretch()->size(), pool->shownSize());
        EXPECT_EQ(fill.rowSize(), QSize(33, 30));
        fillAndShow(*pool, fill, pool == &left ? 4 : 5);
    }
    EXPECT_EQ(left.image().size(), QSize(33, 30));
    EXPECT_EQ(right.shown().stretched.size(), QSize(90, 20));

    FramePool::Request r = frameRequest(left.shownSize());
    r.rows = QSize(33, 30);
    FramePool::Fill overLeft = left.take(r);
    ASSERT_TRUE(overLeft.writesOver(left));
    EXPECT_FALSE(right.handOver(overLeft, false));
    EXPECT_TRUE(left.handOver(overLeft, false));
    EXPECT_FALSE(left.handOver(overLeft, false)) << "handed over once";
}

// A paint's own stretch comes from the allocator and, given back, is used
// again once nobody else holds it (the screen may still read it).
TEST(FramePool, APaintsStretchIsMadeByTheAllocatorAndUsedAgainOnceFree)
{
    FramePool pool;
    int made = 0;
    pool.setAllocator([&](QSize size) {
        ++made;
        return QImage(size, QImage::Format_RGB32);
    });
    QImage own = pool.takeStretch(kShown);
    EXPECT_EQ(made, 1);
    const uchar *bits = own.constBits();
    QImage screen = own; // what the screen still reads
    pool.giveBack(own);
    QImage next = pool.takeStretch(kShown);
    EXPECT_NE(next.constBits(), bits) << "the spare was still being read";
    EXPECT_EQ(made, 2);
    pool.giveBack(screen); // a copy of the spare: dropped
    pool.giveBack(next);
    next = pool.takeStretch(kShown);
    EXPECT_EQ(made, 2);
}

// A supplier and a paint on two threads: whatever the paint holds never
// changes while it holds it, and the rows and the stretch it is given always
// belong to the same frame.
TEST(FramePool, APaintNeverSeesAPictureChangeOrAStretchOfAnotherFrame)
{
    FramePool pool;
    pool.setShownSize(kShown);
    constexpr int kFrames = 400;
    std::atomic<bool> done{false};
    std::thread supplier([&] {
        for (int k = 1; k <= kFrames; ++k) {
            FramePool::Fill fill = pool.take(frameRequest(pool.shownSize()));
            fillAndShow(pool, fill, std::uint8_t(k));
        }
        done = true;
    });
    int seen = 0, wrong = 0;
    while (!done || seen == 0) {
        FramePool::Shown picture = pool.shown();
        if (!picture.image.isNull()) {
            const std::uint8_t value = picture.image.constBits()[0];
            // Held over a few of the supplier's frames, then read again.
            for (int spin = 0; spin < 2000 && !done; ++spin)
                std::this_thread::yield();
            wrong += !allBytes(picture.image, value);
            wrong += !picture.stretched.isNull() && !allBytes(picture.stretched, value);
            ++seen;
        }
        pool.giveBack(picture.image);
        pool.giveBack(picture.stretched);
    }
    supplier.join();
    EXPECT_GT(seen, 0);
    EXPECT_EQ(wrong, 0) << "of " << seen << " pictures held";
    EXPECT_TRUE(allBytes(pool.image(), std::uint8_t(kFrames)));
}
