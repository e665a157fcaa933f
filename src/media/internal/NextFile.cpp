#include "NextFile.h"

#include <QFileInfo>
#include <QUrl>

namespace zentara::detail {

NextFile::NextFile(GstElement *playbin) : m_state(std::make_shared<State>())
{
    // The closure holds its own reference to the state: the signal may run
    // on a streaming thread until the pipeline has stopped.
    g_signal_connect_data(playbin, "about-to-finish", G_CALLBACK(onAboutToFinish),
                          new std::shared_ptr<State>(m_state),
                          [](gpointer p, GClosure *) { delete static_cast<std::shared_ptr<State> *>(p); },
                          GConnectFlags(0));
}

namespace {

QByteArray uriOf(const QString &path)
{
    return path.isEmpty() ? QByteArray() : QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()).toEncoded();
}

} // namespace

void NextFile::set(const QString &path)
{
    const QByteArray uri = uriOf(path);
    m_next = uri;
    std::lock_guard guard(m_state->lock);
    m_state->uri = uri;
}

void NextFile::reset(const QString &rendered)
{
    m_current = uriOf(rendered);
    m_next.clear();
    std::lock_guard guard(m_state->lock);
    m_state->uri.clear();
    m_started = m_state->handedOver.load();
    m_failed = false;
}

bool NextFile::markFailed()
{
    m_started = m_state->handedOver.load();
    const bool first = !m_failed;
    m_failed = true;
    return first;
}

bool NextFile::takeStarted()
{
    if (m_started >= m_state->handedOver.load())
        return false;
    ++m_started;
    m_current = m_next; // what was handed over plays now
    return true;
}

bool NextFile::pending() const
{
    return m_failed || m_started < m_state->handedOver.load();
}

void NextFile::onAboutToFinish(GstElement *playbin, gpointer data) // GStreamer thread!
{
    State &state = **static_cast<std::shared_ptr<State> *>(data);
    std::lock_guard guard(state.lock);
    if (state.uri.isEmpty())
        return; // the media ends as usual
    g_object_set(playbin, "uri", state.uri.constData(), nullptr);
    // Handed over once: the owner says again what follows the next file.
    state.uri.clear();
    state.handedOver.fetch_add(1);
}

} // namespace zentara::detail
