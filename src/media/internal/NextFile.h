#pragma once
// The file a graph goes on with when its media ends, without a gap:
// playbin's "about-to-finish" is emitted on a streaming thread while the
// current file's last data is still on its way to the sinks; setting the
// "uri" there makes playbin open the next file beside it and hand over to it
// when the current one ends (the running time goes on, so the first frame of
// the next file follows the last frame of this one by one frame interval).
// The same file again is a loop.
#include <gst/gst.h>
#include <QByteArray>
#include <QString>
#include <atomic>
#include <memory>
#include <mutex>

namespace zentara::detail {

class NextFile {
public:
    explicit NextFile(GstElement *playbin);

    // The file to go on with (empty: none, the media ends). UI thread.
    void set(const QString &path);
    // Forget any file set or handed over: `rendered` was rendered. UI thread.
    void reset(const QString &rendered);
    // The file set to follow is the one playing (a loop). UI thread.
    bool loops() const { return !m_next.isEmpty() && m_next == m_current; }
    // A file is set to follow. UI thread.
    bool has() const { return !m_next.isEmpty(); }
    // On the pipeline's STREAM_START: true when it is the start of the file
    // handed over (once per hand-over). UI thread.
    bool takeStarted();
    // A hand-over was made and its file has not started yet: an error now is
    // the next file's. UI thread.
    bool pending() const;
    // The file handed over failed; true the first time (later errors are
    // its aftermath). Until the next reset, pending() stays true. UI thread.
    bool markFailed();

private:
    struct State {
        std::mutex lock;
        QByteArray uri;               // under lock; empty: none
        std::atomic<int> handedOver{0}; // written on the streaming thread
    };
    static void onAboutToFinish(GstElement *playbin, gpointer state); // GStreamer thread!

    std::shared_ptr<State> m_state; // shared with the signal's closure
    int m_started = 0;              // UI thread: hand-overs whose file started
    bool m_failed = false;          // UI thread: the file handed over failed
    QByteArray m_current;           // UI thread: the URI playing
    QByteArray m_next;              // UI thread: the URI set to follow it
};

} // namespace zentara::detail
