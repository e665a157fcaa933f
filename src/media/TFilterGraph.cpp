#include "TFilterGraph.h"

#include <algorithm>
#include <utility>

#include <QSocketNotifier>
#include <QTimer>
#include <gst/pbutils/pbutils.h>

#include "Errors.h"
#include "GraphComponent.h"
#include "Log.h"
#include "Memory.h"
#include "internal/ErrorTable.h"
#include "internal/NextFile.h"
#include "internal/Pipeline.h"
#include "UiThread.h"

namespace zentara {

using detail::CharPtr;
using detail::MessagePtr;
using detail::Pipeline;

TFilterGraph::TFilterGraph(QObject *parent) : QObject(parent)
{
    detail::ensureGstInitialized();
    detail::startPluginPreload();
}

void TFilterGraph::startMediaEarly()
{
    detail::startPluginPreload();
}

TFilterGraph::~TFilterGraph()
{
    if (Active())
        setActive(false);
}

bool TFilterGraph::Active() const
{
    return bool(m_pipeline);
}

void TFilterGraph::setActive(bool active)
{
    ZENTARA_ASSERT_UI_THREAD();
    if (active == Active())
        return;
    if (!active) {
        emit deactivating();
        for (GraphComponent *c : std::as_const(m_components))
            c->graphDeactivating();
        releasePipeline();
        return;
    }

    auto pipeline = std::make_shared<Pipeline>(m_components);
    m_pipeline = pipeline;
    m_nextFile = std::make_shared<detail::NextFile>(pipeline->playbin());
    auto *notifier = new QSocketNotifier(pipeline->busFd(), QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &TFilterGraph::dispatchBusMessages);
    m_busNotifier = notifier;

    for (GraphComponent *c : std::as_const(m_components)) {
        GstElement *element = nullptr;
        for (const Pipeline::Branch &b : pipeline->branches()) {
            if (b.component == c)
                element = b.element.get();
        }
        c->graphActivated(element);
    }
    emit activated();
}

void TFilterGraph::releasePipeline()
{
    cancelScheduledPause();
    m_firstFrameHeld = false;
    // The notifier watches the bus's descriptor: it goes first.
    delete m_busNotifier;
    m_busNotifier = nullptr;
    if (m_pipeline) {
        // An IMediaSeeking still held somewhere keeps the object, not the
        // GStreamer pipeline: shut it down now.
        m_pipeline->shutdown();
        m_pipeline.reset();
        m_nextFile.reset();
        giveMemoryBack(); // the pipeline's threads have ended: its frames are all free
    }
}

HRESULT TFilterGraph::RenderFile(const QString &path)
{
    ZENTARA_ASSERT_UI_THREAD();
    if (!Active())
        return S_FALSE;
    cancelScheduledPause();
    m_firstFrameHeld = false;
    const std::shared_ptr<Pipeline> pipeline = m_pipeline;
    m_nextFile->reset(path);
    // With a schedule the screens keep what they show until the new file's
    // first frame is due on all of them: its preroll is not drawn. The
    // sinks draw their prerolls again from the next seek on.
    const bool hold = schedules() || std::exchange(m_holdNextFirstFrame, false);
    if (hold)
        pipeline->showPreroll(false);
    HRESULT hr = S_OK;
    try {
        hr = pipeline->render(path, m_renderTimeout, [this](GstMessage *m) { dispatchMessage(m); });
    } catch (...) {
        pipeline->showPreroll(true);
        throw;
    }
    if (hold)
        pipeline->showPreroll(true);
    if (schedules()) {
        m_firstFrameHeld = pipeline->hasFile();
        // A Play right after the render draws it when it plays; otherwise
        // it is shown at an instant of its own, once the caller is done.
        QTimer::singleShot(0, this, [this, weak = std::weak_ptr<Pipeline>(pipeline)] {
            if (m_firstFrameHeld && weak.lock() == m_pipeline && schedules())
                showFirstFrameScheduled();
        });
    }
    // The render put the defaults back; the level set in this run stays.
    pipeline->setVolume(m_volume, m_muted);
    emit fileRendered();
    return hr;
}

void TFilterGraph::setVolume(double level)
{
    ZENTARA_ASSERT_UI_THREAD();
    level = std::clamp(level, 0.0, 1.0);
    if (level == m_volume)
        return;
    m_volume = level;
    if (m_pipeline)
        m_pipeline->setVolume(m_volume, m_muted);
    emit volumeChanged();
}

void TFilterGraph::setMuted(bool muted)
{
    ZENTARA_ASSERT_UI_THREAD();
    if (muted == m_muted)
        return;
    m_muted = muted;
    if (m_pipeline)
        m_pipeline->setVolume(m_volume, m_muted);
    emit volumeChanged();
}

void TFilterGraph::setNextFile(const QString &path)
{
    if (m_nextFile)
        m_nextFile->set(path);
}

bool TFilterGraph::loopsCurrentFile() const
{
    return m_nextFile && hasFileRendered() && m_nextFile->loops();
}

bool TFilterGraph::hasNextFile() const
{
    return m_nextFile && hasFileRendered() && m_nextFile->has();
}

void TFilterGraph::ClearGraph()
{
    ZENTARA_ASSERT_UI_THREAD();
    if (!Active())
        return;
    stopNow(); // emptied now: nothing left to stop at an instant
    if (m_pipeline)
        m_pipeline->clear();
}

void TFilterGraph::Play()
{
    ZENTARA_ASSERT_UI_THREAD();
    if (!Active())
        return;
    if (m_pendingPause && m_pipeline && m_pipeline->playState() == PlayState::Running) {
        // Played again before the pause was due: it goes on as it plays.
        cancelScheduledPause();
        if (schedules()) {
            if (const std::optional<PlayAnchor> anchor = playAnchor())
                emit changeScheduled(true, *anchor);
        }
        return;
    }
    // A paused graph's frame due at an instant (a paused seek, a new file's
    // first frame): the play starts from there instead.
    cancelScheduledPause();
    if (schedules() && m_pipeline && m_pipeline->hasFile() && m_pipeline->playState() != PlayState::Running)
        return playScheduled();
    startPlaying();
}

void TFilterGraph::startPlaying()
{
    m_firstFrameHeld = false; // drawn as it plays
    emit playStarting();
    if (m_pipeline)
        m_pipeline->setPlayState(PlayState::Running);
}

void TFilterGraph::Pause()
{
    ZENTARA_ASSERT_UI_THREAD();
    if (!Active() || m_pendingPause)
        return; // a pause already due
    if (schedules() && m_pipeline && m_pipeline->hasFile() && m_pipeline->playState() == PlayState::Running)
        return schedulePause();
    emit pauseStarting();
    if (!m_pipeline)
        return;
    m_pipeline->setPlayState(PlayState::Paused);
    emit positionSettled();
}

void TFilterGraph::Stop()
{
    ZENTARA_ASSERT_UI_THREAD();
    if (schedules() && m_pipeline && m_pipeline->hasFile() && m_pipeline->playState() == PlayState::Running) {
        if (!m_pendingPause)
            return schedulePause(true);
        if (!m_pendingPause->stop) {
            // A pause due already becomes a stop at its instant.
            m_pendingPause->stop = true;
            emit stopScheduled(PlayAnchor{m_pendingPause->position, m_pendingPause->at});
        }
        return;
    }
    stopNow();
}

void TFilterGraph::stopNow()
{
    cancelScheduledPause();
    m_firstFrameHeld = false;
    if (!Active())
        return;
    emit stopStarting();
    if (!m_pipeline || !m_pipeline->hasFile())
        return;
    m_pipeline->setPlayState(PlayState::Stopped);
    emit positionSettled();
}

IMediaSeeking TFilterGraph::mediaSeeking() const
{
    ZENTARA_ASSERT_UI_THREAD();
    if (!Active())
        throw EIntfCastError();
    // The seeking interface changes the graph, as a seek always did: a
    // scheduled one goes through the graph itself.
    return IMediaSeeking(m_pipeline, const_cast<TFilterGraph *>(this));
}

bool TFilterGraph::hasFileRendered() const
{
    ZENTARA_ASSERT_UI_THREAD();
    return m_pipeline && m_pipeline->hasFile();
}

TFilterGraph::PlayState TFilterGraph::playState() const
{
    ZENTARA_ASSERT_UI_THREAD();
    return m_pipeline ? m_pipeline->playState() : PlayState::Stopped;
}

void TFilterGraph::attach(GraphComponent *component)
{
    ZENTARA_ASSERT_UI_THREAD();
    if (!component || m_components.contains(component))
        return;
    m_components.append(component);
    // A component that goes away before the graph leaves the list with it.
    if (auto *object = dynamic_cast<QObject *>(component)) {
        connect(object, &QObject::destroyed, this, [this, component] { m_components.removeAll(component); });
    }
}

void TFilterGraph::detach(GraphComponent *component)
{
    ZENTARA_ASSERT_UI_THREAD();
    m_components.removeAll(component);
}

void TFilterGraph::reportError(std::exception_ptr error) const
{
    ZENTARA_ASSERT_UI_THREAD();
    if (m_errorHandler && !m_reportingError) {
        // One box at a time: an error that arrives while a box is open (its
        // modal loop runs the bus) goes to the log only.
        m_reportingError = true;
        try {
            m_errorHandler(error);
        } catch (...) {
        }
        m_reportingError = false;
        return;
    }
    const ErrorText text = errorText(error);
    qCWarning(lcMedia).noquote() << "error:" << text.message;
    if (!text.details.isEmpty())
        qCWarning(lcMedia).noquote() << "  details:" << text.details;
}

void TFilterGraph::dispatchBusMessages()
{
    // A box opened by a message runs a modal loop that may come back here or
    // release the graph: hold the pipeline, and pop one message at a time.
    const std::shared_ptr<Pipeline> pipeline = m_pipeline;
    if (!pipeline)
        return;
    while (pipeline->alive()) {
        MessagePtr msg = pipeline->popMessage();
        if (!msg)
            break;
        dispatchMessage(msg.get());
    }
}

// The one switch over the bus messages, on the UI thread.
void TFilterGraph::dispatchMessage(void *message)
{
    auto *msg = static_cast<GstMessage *>(message);
    switch (GST_MESSAGE_TYPE(msg)) {
    case GST_MESSAGE_ERROR:
        // No caller waits for this one (a render reads its own errors): the
        // error reaches the user through the error handler.
        if (m_pipeline)
            m_pipeline->dumpGraph("error");
        if (m_nextFile && m_nextFile->pending()) {
            // The file handed over failed, not the one that plays.
            const EDirectShowException error = detail::graphError(msg);
            if (m_nextFile->markFailed())
                emit nextFileFailed(error.message(), error.details());
            else
                qCDebug(lcMedia).noquote() << "and then:" << error.message();
            break;
        }
        reportError(std::make_exception_ptr(detail::graphError(msg)));
        break;
    case GST_MESSAGE_STREAM_START:
        if (m_nextFile && m_nextFile->takeStarted())
            emit nextFileStarted();
        break;
    case GST_MESSAGE_WARNING: {
        GError *rawError = nullptr;
        gchar *rawDebug = nullptr;
        gst_message_parse_warning(msg, &rawError, &rawDebug);
        detail::ErrorPtr error(rawError); // adopt both
        detail::CharPtr debug(rawDebug);
        CharPtr path(gst_object_get_path_string(GST_MESSAGE_SRC(msg)));
        qCWarning(lcMedia).noquote() << "warning:" << (error ? error->message : "") << "from" << path.get();
        if (debug)
            qCWarning(lcMedia).noquote() << "  details:" << debug.get();
        break;
    }
    case GST_MESSAGE_EOS:
        giveMemoryBack();
        emit endOfStream();
        break;
    case GST_MESSAGE_NEW_CLOCK:
        emit clockChanged();
        break;
    case GST_MESSAGE_ELEMENT:
        if (gst_is_missing_plugin_message(msg)) {
            detail::CharPtr what(gst_missing_plugin_message_get_description(msg));
            qCWarning(lcMedia).noquote() << "missing plug-in:" << (what ? what.get() : "");
        }
        break;
    default:
        break;
    }
}

} // namespace zentara
