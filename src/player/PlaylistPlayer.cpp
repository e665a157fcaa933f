/*
 * Plays a list of files through one player window. The current entry changes in two ways: open()
 * runs the opener for a chosen entry, or the graph moves by itself to the file prepareNext() gave
 * it and onNextStarted() catches up. m_handedOver says which entry the graph holds, so it has to
 * be renewed when the current entry or the loop mode changes. One timer, m_retry, carries the next
 * open after a failure or an end of stream, and m_failedInARow tells when a whole round has
 * failed.
 */
#include "PlaylistPlayer.h"

#include <QShortcut>
#include <QWidget>

#include "ErrorDisplay.h"
#include "Log.h"
#include "TFormPlaySnap.h"
#include "media/Errors.h"
#include "media/TFilterGraph.h"

namespace zentara {

PlaylistPlayer::PlaylistPlayer(TFormPlaySnap *player, Opener open)
    : QObject(player), m_player(player), m_open(std::move(open))
{
    // The player must already have its graph here, since the signals are connected once. As a
    // child of the player, this object is deleted with it.
    TFilterGraph *graph = player->FilterGraph;
    connect(graph, &TFilterGraph::nextFileStarted, this, &PlaylistPlayer::onNextStarted);
    connect(graph, &TFilterGraph::nextFileFailed, this, &PlaylistPlayer::onNextFailed);
    connect(graph, &TFilterGraph::endOfStream, this, &PlaylistPlayer::onEndOfStream);
    connect(graph, &TFilterGraph::fileRendered, this, &PlaylistPlayer::onFileRendered);
    m_retry.setSingleShot(true);
}

// Opens nothing by itself; start() or a move does that.
void PlaylistPlayer::setEntries(const QStringList &entries)
{
    m_entries = entries;
    m_index = 0;
    m_handedOver.reset();
    emit changed();
}

void PlaylistPlayer::setLoopStatus(LoopStatus status)
{
    if (status == m_loop)
        return;
    m_loop = status;
    qCInfo(lcPlayer).noquote() << "loop:" << loopStatusName(status);
    // The entry handed over was chosen under the old mode: going from None to Track on the second
    // entry must replace the third by the second itself.
    prepareNext();
    emit changed();
}

void PlaylistPlayer::cycleLoopStatus()
{
    switch (m_loop) {
    case LoopStatus::None:
        return setLoopStatus(LoopStatus::Track);
    case LoopStatus::Track:
        // With one entry, Playlist would repeat the same file as Track does, so the key passes
        // over it.
        return setLoopStatus(m_entries.size() > 1 ? LoopStatus::Playlist : LoopStatus::None);
    case LoopStatus::Playlist:
        return setLoopStatus(LoopStatus::None);
    }
}

bool PlaylistPlayer::canGoNext() const
{
    // Track counts as not wrapping here: the user can still leave the repeated entry, but not go
    // past either end of the list.
    return m_entries.size() > 1 && (m_loop == LoopStatus::Playlist || m_index < m_entries.size() - 1);
}

bool PlaylistPlayer::canGoPrevious() const
{
    return m_entries.size() > 1 && (m_loop == LoopStatus::Playlist || m_index > 0);
}

void PlaylistPlayer::start(OpenMode mode)
{
    if (!m_entries.isEmpty())
        open(0, mode);
}

OpenMode PlaylistPlayer::modeForMove() const
{
    return m_player && m_player->FilterGraph->playState() == TFilterGraph::PlayState::Running ? OpenMode::Play
                                                                                             : OpenMode::Quiet;
}

void PlaylistPlayer::next()
{
    // canGoNext() has checked the same wrap condition, so the optional holds a value.
    if (canGoNext())
        open(*stepInList(m_index, 1, int(m_entries.size()), m_loop == LoopStatus::Playlist), modeForMove());
}

void PlaylistPlayer::previous()
{
    if (canGoPrevious())
        open(*stepInList(m_index, -1, int(m_entries.size()), m_loop == LoopStatus::Playlist), modeForMove());
}

void PlaylistPlayer::openEntry(int index)
{
    if (index >= 0 && index < m_entries.size())
        open(index, modeForMove());
}

void PlaylistPlayer::installKeys(QWidget *window)
{
    auto key = [this, window](int code, void (PlaylistPlayer::*action)()) {
        // The window owns the shortcut. Auto-repeat is off so that a held key makes one step
        // instead of running through the files.
        auto *shortcut = new QShortcut(QKeySequence(code), window);
        shortcut->setContext(Qt::WindowShortcut);
        shortcut->setAutoRepeat(false);
        connect(shortcut, &QShortcut::activated, this, [this, action] { runHandler([&] { (this->*action)(); }); });
    };
    key(Qt::Key_N, &PlaylistPlayer::next);
    key(Qt::Key_P, &PlaylistPlayer::previous);
    key(Qt::Key_L, &PlaylistPlayer::cycleLoopStatus);
}

bool PlaylistPlayer::open(int index, OpenMode mode)
{
    if (!m_player || index < 0 || index >= m_entries.size())
        return false;
    // A retry still pending would later open its own entry over this one.
    m_retry.stop();
    m_index = index;
    m_handedOver.reset();
    const QString path = m_entries.at(index);
    std::exception_ptr error;
    // The graph may report a rendered file while the opener runs; the flag keeps onFileRendered()
    // from taking it for a file opened elsewhere. Catching the exception lets the flag be cleared
    // on failure too.
    m_opening = true;
    try {
        m_open(path, mode);
    } catch (...) {
        error = std::current_exception();
    }
    m_opening = false;
    // The opener can also return without an exception and without a rendered file, so both are
    // checked.
    if (!error && m_player->FilterGraph->hasFileRendered()) {
        m_failedInARow = 0;
        prepareNext();
        emit changed();
        return true;
    }
    // Sent on failure as well, because m_index has already moved to the entry that failed.
    emit changed();
    // One file the user asked for at a screen: its error box, as "Apri Video"
    // gives it. Anything unattended, or one entry among others, goes on.
    if (m_entries.size() == 1 && !m_unattended) {
        if (error)
            std::rethrow_exception(error);
        return false;
    }
    const ErrorText text = error ? errorText(error)
                                 : ErrorText{QStringLiteral("No stream of the file can be played here."), {}};
    // Said once a round: an unattended screen that waits for its files
    // says the rest at the debug level.
    ++m_failedInARow;
    // With three entries, failures 1 to 3 are warnings and the fourth goes to the debug level; the
    // count returns to 0 once something plays.
    const bool firstRound = m_failedInARow <= m_entries.size();
    const QString line = QStringLiteral("entry %1 of %2 (%3) cannot be played, skipped: %4")
                             .arg(index + 1)
                             .arg(m_entries.size())
                             .arg(path, text.message);
    if (firstRound) {
        qCWarning(lcPlayer).noquote() << line;
        if (!text.details.isEmpty())
            qCWarning(lcPlayer).noquote() << "  details:" << text.details;
    } else {
        qCDebug(lcPlayer).noquote() << line;
    }
    skipFrom(index, mode);
    return false;
}

// Schedules the next open on the timer instead of calling open() itself, so a row of broken files
// does not nest one call in another. The mode is passed on: a move made while stopped stays quiet
// across the skipped entries.
void PlaylistPlayer::skipFrom(int failedIndex, OpenMode mode)
{
    const int count = int(m_entries.size());
    // Past the end of a list that does not loop, an unattended screen starts
    // it again rather than stay dark.
    const std::optional<int> next =
        stepInList(failedIndex, 1, count, m_loop != LoopStatus::None || m_unattended);
    if (!next)
        return;
    int delay = 0;
    // As many failures as entries means a full round without one that plays. With three broken
    // entries the first two are skipped without delay; the third ends the attempts or, unattended,
    // starts the waits of kRetryMs.
    if (m_failedInARow >= count) {
        if (!m_unattended) {
            qCWarning(lcPlayer) << "no entry of the playlist can be played";
            return;
        }
        if (m_failedInARow == count)
            qCWarning(lcPlayer) << "nothing to play yet: trying again every" << kRetryMs / 1000 << "s";
        delay = kRetryMs;
    }
    // Each schedule binds its own index, so the former connection goes first; otherwise one
    // timeout would open two entries.
    m_retry.disconnect(this);
    connect(&m_retry, &QTimer::timeout, this, [this, index = *next, mode] { runHandler([&] { open(index, mode); }); });
    m_retry.start(delay);
}

std::optional<int> PlaylistPlayer::following() const
{
    const int count = int(m_entries.size());
    if (count == 0)
        return std::nullopt;
    switch (m_loop) {
    case LoopStatus::Track:
        return m_index;
    case LoopStatus::Playlist:
        return stepInList(m_index, 1, count, true);
    case LoopStatus::None:
        break;
    }
    return stepInList(m_index, 1, count, false);
}

void PlaylistPlayer::prepareNext()
{
    if (!m_player || !m_player->FilterGraph->hasFileRendered())
        return;
    m_handedOver = following();
    // An empty path stands for no following file, and replaces one handed over earlier.
    m_player->FilterGraph->setNextFile(m_handedOver ? m_entries.at(*m_handedOver) : QString());
}

// The graph is already playing the file, so nothing is opened here: index, player and failure
// count follow it, and the entry after it is handed over. In Track mode the index stays the same
// on each pass.
void PlaylistPlayer::onNextStarted()
{
    if (!m_player || !m_handedOver)
        return;
    m_index = *m_handedOver;
    m_player->continuedWithFile(m_entries.at(m_index));
    m_failedInARow = 0;
    qCDebug(lcPlayer).noquote() << QStringLiteral("entry %1 of %2 plays: %3").arg(m_index + 1).arg(m_entries.size()).arg(m_entries.at(m_index));
    prepareNext();
    emit changed();
}

void PlaylistPlayer::onNextFailed(const QString &message, const QString &details)
{
    if (!m_player)
        return;
    const int failed = m_handedOver.value_or(m_index);
    m_handedOver.reset();
    qCWarning(lcPlayer).noquote() << QStringLiteral("entry %1 of %2 (%3) cannot be played, skipped: %4")
                                         .arg(failed + 1)
                                         .arg(m_entries.size())
                                         .arg(m_entries.value(failed), message);
    if (!details.isEmpty())
        qCWarning(lcPlayer).noquote() << "  details:" << details;
    ++m_failedInARow;
    // The entry playing plays to its end first; then the one after the
    // broken one opens anew.
    const IMediaSeeking seeking = m_player->FilterGraph->mediaSeeking();
    // An unknown duration counts as 0, and the result is kept from going negative.
    const Position left = std::max<Position>(0, seeking.GetDuration().value_or(0) - seeking.GetCurrentPosition().value_or(0));
    const int count = int(m_entries.size());
    const std::optional<int> next = stepInList(failed, 1, count, true);
    // The position runs ahead of the picture by what the sinks hold: a
    // moment more lets the last frame be shown.
    constexpr int kLastFrameMs = 250;
    // With 2.5 s left to play, the delay is 2500 + 250 = 2750 ms.
    const int delay = m_failedInARow >= count ? kRetryMs : int(left / kPositionUnitsPerMillisecond) + kLastFrameMs;
    m_retry.disconnect(this);
    connect(&m_retry, &QTimer::timeout, this, [this, index = next.value_or(0)] {
        runHandler([&] { open(index, OpenMode::Play); });
    });
    m_retry.start(delay);
}

void PlaylistPlayer::onEndOfStream()
{
    // No hand-over happened (none was due, or it was asked for too late).
    const std::optional<int> next = following();
    // onNextFailed() may already have scheduled the open that comes after this end, and its choice
    // of entry must stand.
    if (!next || m_retry.isActive())
        return;
    m_retry.disconnect(this);
    connect(&m_retry, &QTimer::timeout, this, [this, index = *next] { runHandler([&] { open(index, OpenMode::Play); }); });
    // Even with no delay, the open starts from the event loop, not from within this handler.
    m_retry.start(0);
}

void PlaylistPlayer::onFileRendered()
{
    // open() looks after its own entry once the opener returns.
    if (m_opening)
        return;
    // Another file was opened ("Apri Video"): it is the list now.
    QTimer::singleShot(0, this, [this] {
        if (!m_player)
            return;
        // Read only when the event loop runs again, not while the signal is being handled.
        const QString file = m_player->currentFile();
        if (file.isEmpty())
            return;
        // value() gives an empty string when the index is out of range, so an empty list is
        // replaced too. Opening the current entry's file again keeps the list and the place in it.
        if (m_entries.value(m_index) != file) {
            m_entries = {file};
            m_index = 0;
        }
        prepareNext();
        emit changed();
    });
}

} // namespace zentara
