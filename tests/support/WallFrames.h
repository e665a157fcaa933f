#pragma once
// What a person in front of several screens sees, read from the screen:
// whole-screen grabs (one GetImage of every window at once, so that all
// pictures are of one instant) of windows that show numbered clips
// (NumberedClip.h), taken one after another on a thread of their own while
// the test drives the programs.
#include <QImage>
#include <QRect>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace zentara::test {

using XWindow = unsigned long;

// Puts the window into cell `i` of a grid of `columns` over `area` (desktop
// coordinates), sized to the cell, on top; the part of it a picture that
// fills it is read from (a margin inside).
QRect placeInCell(XWindow window, int i, int columns, int rows, const QRect &area);

// One grab: when it was taken (CLOCK_MONOTONIC ns, the middle of the
// request) and the number each area showed (absent: none readable).
struct WallSample {
    std::int64_t at = 0;
    std::vector<std::optional<int>> frames;
};

// How many frames `a` is ahead of `b`, for numbers that wrap at 128:
// -64 .. 63.
int framesAhead(int a, int b);

// Reads the number an area of a grab shows (a numbered clip's, by default).
using FrameReader = std::function<std::optional<int>(const QImage &grab, const QRect &area)>;

// Grabs the areas (desktop coordinates) again and again, from start() to
// stop(), over an X connection of its own.
class WallRecorder {
public:
    explicit WallRecorder(std::vector<QRect> areas, FrameReader reader = {});
    ~WallRecorder();
    WallRecorder(const WallRecorder &) = delete;
    WallRecorder &operator=(const WallRecorder &) = delete;

    static constexpr std::chrono::milliseconds kPeriod{4}; // between grabs

    // One grab now, on the caller's thread (not while recording).
    WallSample grab();
    void start();
    // Stops and hands over what was recorded since start().
    std::vector<WallSample> stop();

private:
    void run();

    const std::vector<QRect> m_areas;
    const QRect m_bounds;
    const FrameReader m_reader;
    void *m_connection = nullptr;      // an xcb_connection_t, used by one thread at a time
    std::thread m_thread;
    std::atomic<bool> m_recording{false};
    std::mutex m_lock;
    std::vector<WallSample> m_samples; // guarded by m_lock
};

// The figures of one action on the wall, over the grabs from `from` to
// `until`: the first area is the master's, the others its followers'.
struct ActionFigures {
    int grabs = 0;        // grabs in the span
    int unread = 0;       // grabs in which some area showed no readable number
    int worstAhead = 0;   // frames a follower was ahead of the master, at most
    int worstBehind = 0;  // frames a follower was behind the master, at most
    // The longest stretch of grabs in which some follower was more than one
    // frame from the master (one screen changing to a new position a little
    // after another): from the first such grab to the first after it that
    // is not.
    std::int64_t longestApartNs = 0;
    // The same for stretches in which the screens differ by one frame at
    // most and some follower by one: how far apart in time the screens
    // change at an ordinary frame change, read the same way.
    std::int64_t longestOneApartNs = 0;
    // The longest stretch of grabs in which some follower was ahead of the
    // master: one frozen ahead of it, or playing ahead.
    std::int64_t longestAheadNs = 0;
    // The median time between two grabs: a stretch of one grab lasts that.
    std::int64_t grabGapNs = 0;
    // From `from` until the grab from which on the master has shown the
    // action done (`done` held for one of its frames) and every follower
    // shows the master's frame (paused) or one within a frame of it; absent
    // when the span never got there.
    std::optional<std::int64_t> settledNs;
    int worstApart() const { return std::max(worstAhead, worstBehind); }
};
ActionFigures actionFigures(const std::vector<WallSample> &samples, std::int64_t from, std::int64_t until,
                            const std::function<bool(int masterFrame)> &done, bool paused);

} // namespace zentara::test
