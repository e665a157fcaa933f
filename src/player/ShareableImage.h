#pragma once
// 32-bit images in memory that the X server can map too (a memfd), so that a
// picture made by one thread reaches the screen without being copied into a
// window's backing store. Any thread.
#include <QImage>
#include <QSize>
#include <cstdint>

namespace zentara {

// A 0xffRRGGBB image of this size (pixels undefined) in shareable memory;
// null when none can be made. The memory goes when the last copy does.
QImage makeShareableImage(QSize size);

// The memory under an image of makeShareableImage(), found by its pixels:
// a duplicate of its descriptor (for the caller to close or hand on) and a
// number no other such image has had. False for any other image.
struct ShareableMemory {
    int fd = -1;
    std::uint64_t serial = 0;
};
bool shareableMemory(const uchar *pixels, ShareableMemory &out);

// Whether the image of makeShareableImage() with this serial still exists.
bool shareableMemoryAlive(const uchar *pixels, std::uint64_t serial);

} // namespace zentara
