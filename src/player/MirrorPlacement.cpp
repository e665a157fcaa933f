#include "MirrorPlacement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

#include "Log.h"
#include "Monitors.h"
#include "TForm1.h"

namespace zentara {

namespace {

// The monitors as they are now, in the order of monitorList(): the primary
// first.
QList<QScreen *> monitorsNow()
{
    QList<QScreen *> list;
    QScreen *primary = QGuiApplication::primaryScreen();
    if (primary)
        list << primary;
    for (QScreen *screen : QGuiApplication::screens())
        if (screen != primary)
            list << screen;
    return list;
}

} // namespace

int MirrorPlacement::monitorFor(int wantedMonitor, int count)
{
    if (wantedMonitor < count)
        return wantedMonitor;
    return count >= 2 ? 1 : 0;
}

MirrorPlacement::MirrorPlacement(TForm1 *mirror, int wantedMonitor)
    : QObject(mirror), m_mirror(mirror), m_wanted(wantedMonitor)
{
    const QList<QScreen *> monitors = monitorsNow();
    if (!monitors.isEmpty())
        m_monitor = monitors.at(monitorFor(m_wanted, int(monitors.size())))->geometry();
    // Its monitor is known by name: one plugged back may come back anywhere
    // in the system's list.
    if (m_wanted < monitors.size())
        m_wantedName = monitors.at(m_wanted)->name();
    m_settle.setSingleShot(true);
    m_settle.setInterval(100);
    connect(&m_settle, &QTimer::timeout, this, &MirrorPlacement::place);
    auto changed = [this] { m_settle.start(); };
    connect(qApp, &QGuiApplication::screenAdded, this, changed);
    connect(qApp, &QGuiApplication::screenRemoved, this, changed);
    connect(qApp, &QGuiApplication::primaryScreenChanged, this, changed);
}

void MirrorPlacement::place()
{
    const QList<QScreen *> monitors = monitorsNow();
    if (!m_mirror || monitors.isEmpty())
        return;
    int index = monitorFor(m_wanted, int(monitors.size()));
    for (int i = 0; i < monitors.size(); ++i)
        if (!m_wantedName.isEmpty() && monitors.at(i)->name() == m_wantedName)
            index = i;
    if (m_wantedName.isEmpty() && m_wanted < monitors.size())
        m_wantedName = monitors.at(m_wanted)->name(); // plugged in after the start
    const QRect target = monitors.at(index)->geometry();
    const bool fullScreen = m_mirror->fullScreen();
    // Where the window is, not where it was put: a window manager moves a
    // window off a monitor that goes by itself, and a monitor unplugged and
    // plugged back within one burst of changes leaves it elsewhere.
    if (target == m_monitor && target.contains(m_mirror->frameGeometry().center()))
        return;
    qCInfo(lcPlayer).noquote() << QStringLiteral("monitors changed: the mirror goes to monitor %1 (%2,%3 %4x%5)")
                                      .arg(index)
                                      .arg(target.x())
                                      .arg(target.y())
                                      .arg(target.width())
                                      .arg(target.height());
    if (fullScreen)
        m_mirror->setFullScreen(false);
    // The same place within the new monitor as within the old one.
    const QRect frame = m_mirror->frameGeometry();
    const QPoint offset = m_monitor.isValid() ? frame.topLeft() - m_monitor.topLeft() : QPoint();
    m_mirror->move(placeOnMonitor(QRect(target.topLeft() + offset, frame.size()), target));
    m_monitor = target;
    // Back to full screen once the move has reached the window system: the
    // full screen is that of the monitor the window is on.
    if (fullScreen) {
        QTimer::singleShot(50, m_mirror, [mirror = m_mirror, screen = monitors.at(index)] {
            if (!mirror || mirror->fullScreen())
                return;
            if (mirror->windowHandle())
                mirror->windowHandle()->setScreen(screen);
            mirror->setFullScreen(true);
        });
    }
}

} // namespace zentara
