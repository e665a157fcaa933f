#pragma once
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <functional>
#include <optional>

#include "OpenMode.h"
#include "Playlist.h"

class QWidget;

namespace zentara {

class TFormPlaySnap;

// The files the player plays one after the other (the command line's FILEs
// or playlist, or the one file "Apri Video" opened) and the loop mode. Each
// entry is opened through the program's own way of opening a file; the one
// after it is handed to the graph beforehand, so that it follows without a
// gap (a loop is the same entry again). An entry that cannot be played is
// skipped and said in the log; an unattended screen (kiosk) tries a file
// that cannot be opened again every 5 s. UI thread only.
class PlaylistPlayer : public QObject {
    Q_OBJECT
public:
    // Opens one file as the command line says (the extensions' way, or the
    // player window's with `mode`); raises as the open does.
    using Opener = std::function<void(const QString &path, OpenMode mode)>;

    PlaylistPlayer(TFormPlaySnap *player, Opener open);

    void setEntries(const QStringList &entries);
    QStringList entries() const { return m_entries; }
    int index() const { return m_index; }
    // Opening one of its entries (index()): a file rendered now is that
    // entry; one rendered otherwise ("Apri Video") becomes the list.
    bool opening() const { return m_opening; }
    // An unattended screen: nothing is ever asked, a file that cannot be
    // opened is tried again every kRetryMs.
    void setUnattended(bool on) { m_unattended = on; }

    LoopStatus loopStatus() const { return m_loop; }
    void setLoopStatus(LoopStatus status);
    // The key L: None, then Track, then (with more than one entry)
    // Playlist, then None again.
    void cycleLoopStatus();

    bool canGoNext() const;
    bool canGoPrevious() const;

    // Opens the first entry as `mode` says.
    void start(OpenMode mode);
    // The next / previous entry, playing if the player plays.
    void next();
    void previous();
    // Entry `index` (one that exists), playing if the player plays.
    void openEntry(int index);
    // The entry handed to the graph to follow the one playing; absent when
    // the media ends there.
    std::optional<int> handedOver() const { return m_handedOver; }

    // N, P and L in `window` (the player window and the mirror).
    void installKeys(QWidget *window);

    static constexpr int kRetryMs = 5000;

signals:
    // The loop mode, the entry or what can be gone to changed.
    void changed();

private:
    // Opens entry `index`; false when it could not be played (then skipped
    // or retried as the mode says).
    bool open(int index, OpenMode mode);
    void skipFrom(int failedIndex, OpenMode mode);
    // The entry that follows the current one when it ends, as the loop mode
    // says; absent when the media ends there.
    std::optional<int> following() const;
    // Hands the following entry to the graph.
    void prepareNext();
    void onNextStarted();
    void onNextFailed(const QString &message, const QString &details);
    void onEndOfStream();
    void onFileRendered();
    OpenMode modeForMove() const;

    QPointer<TFormPlaySnap> m_player;    // UI thread
    Opener m_open;                       // UI thread
    QStringList m_entries;               // UI thread
    int m_index = 0;                     // UI thread; the entry open or playing
    std::optional<int> m_handedOver;     // UI thread; the entry given to the graph as the next one
    LoopStatus m_loop = LoopStatus::None; // UI thread
    bool m_unattended = false;           // UI thread
    bool m_opening = false;              // UI thread; inside open()
    int m_failedInARow = 0;              // UI thread; entries that failed since one played
    QTimer m_retry;                      // UI thread; the next try after failures
};

} // namespace zentara
