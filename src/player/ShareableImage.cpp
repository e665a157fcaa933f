/*
 * Backs QImages with mapped memfds and keeps a table from pixel address to descriptor, size and
 * serial. makeShareableImage() fills the table, the two lookups read it, and QImage's cleanup
 * removes the entry when the last copy goes. One mutex guards the table and the serial counter,
 * since these calls may come from different threads.
 */
#include "ShareableImage.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <mutex>
#include <utility>
#include <unordered_map>

namespace zentara {

namespace {

struct Memory {
    int fd = -1;
    void *address = nullptr;
    std::size_t size = 0;
    std::uint64_t serial = 0;
};

// Owns a descriptor until it is handed on (closed on every other way out).
struct OwnedFd {
    int fd;
    explicit OwnedFd(int d) : fd(d) {}
    ~OwnedFd()
    {
        if (fd >= 0)
            close(fd);
    }
    OwnedFd(const OwnedFd &) = delete;
    OwnedFd &operator=(const OwnedFd &) = delete;
    int release() { return std::exchange(fd, -1); }
};

// Every shareable image alive, by its pixels' address.
std::mutex g_lock;
std::unordered_map<const uchar *, Memory> g_memory; // guarded by g_lock
std::uint64_t g_serial = 0;                         // guarded by g_lock

// QImage's cleanup: on whichever thread lets go of the last copy.
void release(void *info)
{
    Memory m;
    {
        std::lock_guard<std::mutex> lock(g_lock);
        const auto it = g_memory.find(static_cast<const uchar *>(info));
        if (it == g_memory.end())
            return;
        m = it->second;
        // The entry goes before the unmapping: once the range is free, another thread's mmap may
        // get the same address and register it, and a later erase would drop that new entry.
        g_memory.erase(it);
    }
    munmap(m.address, m.size);
    close(m.fd);
}

} // namespace

QImage makeShareableImage(QSize size)
{
    if (size.isEmpty())
        return {};
    const qsizetype stride = qsizetype(size.width()) * 4;
    // For 1920 by 1080 the stride is 7680 and the total 8,294,400 bytes. A new memfd is empty, so
    // it must be given this length before its pages are used.
    const std::size_t bytes = std::size_t(stride) * std::size_t(size.height());
    OwnedFd fd(memfd_create("zentara-picture", MFD_CLOEXEC));
    if (fd.fd < 0 || ftruncate(fd.fd, off_t(bytes)) != 0)
        return {};
    void *address = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd.fd, 0);
    if (address == MAP_FAILED)
        return {};
    auto *pixels = static_cast<uchar *>(address);
    {
        std::lock_guard<std::mutex> lock(g_lock);
        g_memory[pixels] = Memory{fd.release(), address, bytes, ++g_serial}; // the image's cleanup closes it
    }
    QImage image(pixels, size.width(), size.height(), stride, QImage::Format_RGB32, release, pixels);
    // A null image holds nothing, so the mapping and its entry are dropped here.
    if (image.isNull())
        release(pixels);
    return image;
}

bool shareableMemory(const uchar *pixels, ShareableMemory &out)
{
    std::lock_guard<std::mutex> lock(g_lock);
    const auto it = g_memory.find(pixels);
    if (it == g_memory.end())
        return false;
    // Duplicated under the lock, so the cleanup cannot close the original meanwhile.
    out.fd = fcntl(it->second.fd, F_DUPFD_CLOEXEC, 0);
    out.serial = it->second.serial;
    return out.fd >= 0;
}

bool shareableMemoryAlive(const uchar *pixels, std::uint64_t serial)
{
    std::lock_guard<std::mutex> lock(g_lock);
    const auto it = g_memory.find(pixels);
    // A new image may land on a dead one's address; only the serial tells them apart.
    return it != g_memory.end() && it->second.serial == serial;
}

} // namespace zentara
