#pragma once
// Puts 32-bit pictures on a native X window straight from shared memory
// (MIT-SHM): the X server reads the picture where it was made, so no copy of
// it passes through a backing store. One made by create() talks over Qt's
// own connection and is the UI thread's; one made by createOwnConnection()
// has an X connection of its own, for a thread that puts pictures on the
// window without waiting for the UI thread (one thread at a time: its
// owner's lock).
#include <QImage>
#include <QSize>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

class QWidget;

namespace zentara {

class ShmPresenter {
public:
    // For `widget`'s native window (made now) on an X server whose MIT-SHM
    // takes descriptors (1.2) and whose visual holds 0xRRGGBB pixels; null
    // where that does not hold (another platform, no extension, a visual
    // of another layout, a scaled screen).
    static std::unique_ptr<ShmPresenter> create(QWidget *widget);
    // The same for the window as it is now (UI thread), over a connection
    // of its own to the display Qt uses; null where create() would be, or
    // where that connection cannot be made or does not see the window.
    static std::unique_ptr<ShmPresenter> createOwnConnection(QWidget *widget);
    ~ShmPresenter();

    // Whether it draws on this native window (a widget's may be made anew).
    bool drawsOn(std::uintptr_t window) const;

    // Puts `picture` (of makeShareableImage(), the window's size) at the
    // window's top left. It keeps a copy until the X server has read it;
    // `release` lets go of such copies (the caller's lock). False when the
    // picture is not shareable memory: nothing sent.
    bool present(const QImage &picture);

    // Lets go of the copies of pictures the X server has finished reading,
    // through `release` (which drops them under the lock of whoever lent
    // them). With `wait`, waits until it has read them all (a round trip).
    void collect(const std::function<void(QImage &)> &release, bool wait = false);

private:
    struct Impl;
    explicit ShmPresenter(std::unique_ptr<Impl> impl);
    static std::unique_ptr<ShmPresenter> setUp(std::unique_ptr<Impl> impl, QWidget *widget);
    std::unique_ptr<Impl> m_impl;
};

} // namespace zentara
