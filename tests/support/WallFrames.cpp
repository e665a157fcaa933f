/*
 * Grabs one rectangle of the X root window over and over on a worker thread, reads a number out of
 * each watched area, and boils the timed samples down to figures of how closely the followers kept
 * to the master. start() clears the samples and launches run(), which appends grabs under the lock
 * until stop() joins the thread and hands the vector over. actionFigures() then works on that
 * vector alone, without the X connection. Sample times are CLOCK_MONOTONIC nanoseconds, so the
 * span given to it must come from the same clock.
 */
#include "WallFrames.h"

#include <QImage>
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <time.h>
#include <xcb/xcb.h>

#include "NumberedClip.h"
#include "ProgramDriver.h"

namespace zentara::test {

namespace {

std::int64_t monotonicNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

QRect boundsOf(const std::vector<QRect> &areas)
{
    QRect r;
    for (const QRect &a : areas)
        r = r.united(a);
    return r;
}

} // namespace

QRect placeInCell(XWindow window, int i, int columns, int rows, const QRect &area)
{
    // Integer division drops the remainder: 1000 pixels in 3 columns give cells of 333, and the
    // last pixel stays uncovered. Cell 4 of 3 columns is column 1, row 1.
    const int w = area.width() / columns, h = area.height() / rows;
    const QRect cell(area.x() + (i % columns) * w, area.y() + (i / columns) * h, w, h);
    xdotool({QStringLiteral("windowsize"), QString::number(window), QString::number(w), QString::number(h)});
    moveWindow(window, cell.x(), cell.y());
    xdotool({QStringLiteral("windowraise"), QString::number(window)});
    return cell.adjusted(8, 8, -8, -8);
}

int framesAhead(int a, int b)
{
    // The remainder of a negative number is negative in C++, hence the added 128. For a = 2, b =
    // 126: -124 + 128 = 4 ahead; the other way round 124 becomes -4.
    int d = ((a - b) % 128 + 128) % 128;
    return d >= 64 ? d - 128 : d;
}

WallRecorder::WallRecorder(std::vector<QRect> areas, FrameReader reader)
    : m_areas(std::move(areas)), m_bounds(boundsOf(m_areas)),
      m_reader(reader ? std::move(reader) : FrameReader([](const QImage &grab, const QRect &area) {
          return readFrameNumber(grab, area);
      }))
{
    // xcb_connect reports failure in the object it returns, not by null, so grab() asks for the
    // error before each use.
    m_connection = xcb_connect(nullptr, nullptr);
}

WallRecorder::~WallRecorder()
{
    // run() uses the connection, so the thread has to be joined before the disconnect.
    stop();
    if (m_connection)
        xcb_disconnect(static_cast<xcb_connection_t *>(m_connection));
}

WallSample WallRecorder::grab()
{
    WallSample sample;
    // Sized before the early returns, so a failed grab still has one absent entry per area and
    // counts as unread.
    sample.frames.resize(m_areas.size());
    auto *c = static_cast<xcb_connection_t *>(m_connection);
    if (!c || xcb_connection_has_error(c) || m_bounds.isEmpty())
        return sample;
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const std::int64_t before = monotonicNs();
    std::unique_ptr<xcb_get_image_reply_t, decltype(&std::free)> reply(
        xcb_get_image_reply(c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, m_bounds.x(), m_bounds.y(),
                                             m_bounds.width(), m_bounds.height(), ~0u), nullptr),
        &std::free);
    const std::int64_t after = monotonicNs();
    // The server takes the picture between the request and the reply.
    sample.at = before + (after - before) / 2;
    const int w = m_bounds.width(), h = m_bounds.height();
    // The code below reads four bytes per pixel, so other layouts are refused. The reply is null
    // when the rectangle reaches off the root window.
    if (!reply || reply->depth != 24 || xcb_get_image_data_length(reply.get()) < w * h * 4)
        return sample;
    // The image only borrows the reply's buffer, so a reader must not keep it beyond its call.
    const QImage image(xcb_get_image_data(reply.get()), w, h, w * 4, QImage::Format_RGB32);
    for (std::size_t i = 0; i < m_areas.size(); ++i)
        sample.frames[i] = m_reader(image, m_areas[i].translated(-m_bounds.topLeft()));
    return sample;
}

void WallRecorder::start()
{
    stop();
    {
        std::lock_guard guard(m_lock);
        m_samples.clear();
    }
    // Set before the thread exists; otherwise run() could see false and end at once.
    m_recording = true;
    m_thread = std::thread([this] { run(); });
}

void WallRecorder::run()
{
    // A grab every few milliseconds, many to a frame: back to back they
    // would keep the X server from drawing what they are to see.
    while (m_recording) {
        WallSample s = grab();
        {
            std::lock_guard guard(m_lock);
            m_samples.push_back(std::move(s));
        }
        std::this_thread::sleep_for(kPeriod);
    }
}

std::vector<WallSample> WallRecorder::stop()
{
    // The join comes before the lock, since run() needs the lock to store its last grab. A second
    // call returns an empty vector.
    m_recording = false;
    if (m_thread.joinable())
        m_thread.join();
    std::lock_guard guard(m_lock);
    return std::exchange(m_samples, {});
}

ActionFigures actionFigures(const std::vector<WallSample> &samples, std::int64_t from, std::int64_t until,
                            const std::function<bool(int masterFrame)> &done, bool paused)
{
    ActionFigures f;
    std::optional<std::int64_t> settledSince;
    bool masterDone = false; // once the master shows the result, it has done the action
    std::optional<std::int64_t> apartSince; // the first grab of a stretch more than a frame apart
    std::optional<std::int64_t> oneApartSince; // the first grab of a stretch one frame apart
    std::optional<std::int64_t> aheadSince; // the first grab of a stretch with a follower ahead
    for (const WallSample &s : samples) {
        if (s.at < from || s.at > until)
            continue;
        ++f.grabs;
        bool read = !s.frames.empty() && s.frames[0].has_value();
        for (const auto &frame : s.frames)
            read = read && frame.has_value();
        if (!read) {
            // A picture caught as it was drawn: it says nothing either way.
            ++f.unread;
            continue;
        }
        // Latched: a later frame for which done() is false does not undo it.
        masterDone = masterDone || done(*s.frames[0]);
        bool settled = masterDone;
        bool apart = false;
        bool differ = false;
        bool anyAhead = false;
        for (std::size_t i = 1; i < s.frames.size(); ++i) {
            const int ahead = framesAhead(*s.frames[i], *s.frames[0]);
            f.worstAhead = std::max(f.worstAhead, ahead);
            f.worstBehind = std::max(f.worstBehind, -ahead);
            if (std::abs(ahead) > (paused ? 0 : 1))
                settled = false;
            apart = apart || std::abs(ahead) > 1;
            differ = differ || ahead != 0;
            anyAhead = anyAhead || ahead > 0;
        }
        // An unread grab never gets here, so it neither ends nor starts a stretch. With grabs at
        // 10, 14 and 18 ms, the first two apart, the stretch is 8 ms.
        auto stretch = [&s](bool in, std::optional<std::int64_t> &since, std::int64_t &longest) {
            if (in && !since)
                since = s.at;
            else if (!in && since) {
                longest = std::max(longest, s.at - *since);
                since.reset();
            }
        };
        stretch(apart, apartSince, f.longestApartNs);
        stretch(differ && !apart, oneApartSince, f.longestOneApartNs);
        stretch(anyAhead, aheadSince, f.longestAheadNs);
        // One grab out of step starts the wait anew, so what remains is the start of the last
        // unbroken settled run.
        if (!settled)
            settledSince.reset();
        else if (!settledSince)
            settledSince = s.at;
    }
    if (apartSince) // still apart at the end of the span
        f.longestApartNs = std::max(f.longestApartNs, until - *apartSince);
    if (aheadSince)
        f.longestAheadNs = std::max(f.longestAheadNs, until - *aheadSince);
    std::vector<std::int64_t> gaps;
    for (std::size_t i = 1; i < samples.size(); ++i) {
        if (samples[i - 1].at >= from && samples[i].at <= until)
            gaps.push_back(samples[i].at - samples[i - 1].at);
    }
    if (!gaps.empty()) {
        // Only the middle element has to be in its place, so no full sort. Of four gaps this takes
        // the third smallest.
        std::nth_element(gaps.begin(), gaps.begin() + gaps.size() / 2, gaps.end());
        f.grabGapNs = gaps[gaps.size() / 2];
    }
    if (settledSince)
        f.settledNs = *settledSince - from;
    return f;
}

} // namespace zentara::test
