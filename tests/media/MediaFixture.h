#pragma once
// A player-like host for the media layer's components, on real GStreamer
// pipelines: a window with the video area and the seek bar, the graph, and the
// frame grabber recording the stream time of every frame it gets.
#include <QByteArray>
#include <QStringList>
#include <QWidget>
#include <gtest/gtest.h>
#include <mutex>
#include <optional>
#include <vector>

#include "TestSupport.h"
#include "media/Errors.h"
#include "media/Position.h"
#include "media/TDSTrackBar.h"
#include "media/TDSVideoWindowEx2.h"
#include "media/TFilterGraph.h"
#include "media/TSampleGrabber.h"

namespace zentara::test {

constexpr Position kSecond = 10'000'000;
constexpr Position kMillisecond = 10'000;
constexpr Position kFrame30 = kSecond / 30; // one frame of the 30 fps samples

// Stream times (seconds) of the frames that reached the grabber; written on
// the streaming thread, read on the test's thread.
class FrameLog {
public:
    void add(double t, QByteArray bytes = {})
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_times.push_back(t);
        m_last = std::move(bytes);
    }
    // The bytes of the last frame added.
    QByteArray last() const
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_last;
    }
    std::vector<double> times() const
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_times;
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_times.clear();
        m_last.clear();
    }
    std::size_t count() const
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_times.size();
    }

private:
    mutable std::mutex m_lock;
    std::vector<double> m_times; // guarded by m_lock
    QByteArray m_last;           // guarded by m_lock
};

class MediaFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // "Apri Video" without the boxes: release, activate, render.
    HRESULT open(const QString &sample);
    // The current position; fails the test when it cannot be read.
    Position position() const;
    Position duration() const;
    // Waits until a frame reached the grabber after the log was cleared.
    std::optional<double> firstFrameAfterClear(int timeoutMs = 5000) const;

    QWidget *window = nullptr;
    TFilterGraph *graph = nullptr;
    TDSVideoWindowEx2 *video = nullptr;
    TDSTrackBar *bar = nullptr;
    TSampleGrabber *grabber = nullptr;
    FrameLog frames;
    QStringList errors; // what reached the graph's error handler, on the UI thread
    QStringList errorDetails;
};

} // namespace zentara::test
