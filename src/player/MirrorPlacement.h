#pragma once
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QTimer>

namespace zentara {

class TForm1;

// Keeps the mirror on a monitor while monitors come and go: on its monitor
// (the one asked with --mirror-screen, else monitor 1) while that monitor is
// there; when it goes, on the monitor the start-up rule now gives (monitor 1
// if there are two or more, else monitor 0); back on its monitor when it
// returns. The mirror keeps its place within the monitor, and its full
// screen. UI thread.
class MirrorPlacement : public QObject {
    Q_OBJECT
public:
    MirrorPlacement(TForm1 *mirror, int wantedMonitor);

    // The monitor the mirror belongs on among `count` monitors.
    static int monitorFor(int wantedMonitor, int count);

private:
    void place();

    QPointer<TForm1> m_mirror; // UI thread
    const int m_wanted;
    QString m_wantedName;      // UI thread; the system's name of its monitor
    QRect m_monitor;           // UI thread; where the mirror was put last
    QTimer m_settle;           // UI thread; one placement for a burst of changes
};

} // namespace zentara
