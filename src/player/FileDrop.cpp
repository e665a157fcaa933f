/*
 * Turns files dropped on a window into an opening by the player. The filter checks the dropped
 * URLs, logs the refused ones and answers the drag at once. The opening itself is queued, so it
 * starts from the event loop after the drop handler has returned.
 */
#include "FileDrop.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include "ErrorDisplay.h"
#include "LocalVideoFile.h"
#include "Log.h"
#include "PlaylistPlayer.h"
#include "TFormPlaySnap.h"

namespace zentara {

FileDrop::FileDrop(QWidget *window, TFormPlaySnap *player) : QObject(window), m_window(window), m_player(player)
{
    window->setAcceptDrops(true);
    window->installEventFilter(this);
}

QStringList FileDrop::filesToOpen(const QMimeData *data, QStringList *refused)
{
    const QList<QUrl> urls = data ? data->urls() : QList<QUrl>();
    if (urls.isEmpty()) {
        refused->append(QStringLiteral("the drop holds no file"));
        return {};
    }
    QStringList chosen;
    // A refused entry does not stop the rest: two videos and a directory give two paths and one
    // reason. Without any URL, or with null data, there is one reason and no path.
    for (const QUrl &url : urls) {
        const QString name = url.isLocalFile() ? url.toLocalFile() : url.toString();
        const LocalVideoFile file = url.isLocalFile()
            ? localVideoFile(url.toLocalFile())
            : LocalVideoFile{{}, QStringLiteral("'%1': only local files (file://) can be opened").arg(name)};
        if (!file.error.isEmpty())
            refused->append(file.error);
        else
            chosen.append(file.path);
    }
    return chosen;
}

bool FileDrop::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_window)
        return QObject::eventFilter(watched, event);
    if (event->type() == QEvent::DragEnter) {
        auto *e = static_cast<QDragEnterEvent *>(event);
        // Only the presence of URLs counts while dragging; whether they are usable local files is
        // settled at the drop.
        if (e->mimeData()->hasUrls())
            e->acceptProposedAction();
        return true;
    }
    if (event->type() == QEvent::Drop) {
        auto *e = static_cast<QDropEvent *>(event);
        QStringList refused;
        const QStringList paths = filesToOpen(e->mimeData(), &refused);
        for (const QString &reason : refused)
            qCWarning(lcPlayer).noquote() << "drop refused:" << reason;
        if (paths.isEmpty()) {
            // Ignoring tells the drag's source that nothing was taken, while returning true still
            // keeps the event from the window.
            e->ignore();
            return true;
        }
        e->acceptProposedAction();
        if (paths.size() > 1 && !m_player->playlist())
            qCWarning(lcPlayer).noquote() << "drop: no playlist here, the first of" << paths.size() << "files opens";
        // The boxes of "Apri Video" are modal: shown inside the drop they
        // would keep the file manager's drag from ending.
        QTimer::singleShot(0, m_player, [player = QPointer<TFormPlaySnap>(m_player), paths] {
            if (!player)
                return;
            // Runs from the event loop, so an error raised while opening goes to the error display
            // here.
            runHandler([&] {
                // The playlist is asked for again at opening time. Its entries are replaced only
                // by two or more usable files; a single one opens directly and leaves them as they
                // are.
                if (PlaylistPlayer *playlist = player->playlist(); playlist && paths.size() > 1) {
                    playlist->setEntries(paths);
                    playlist->start(OpenMode::Ask);
                } else {
                    player->openVideoFile(paths.first(), player);
                }
            });
        });
        return true;
    }
    return QObject::eventFilter(watched, event);
}

} // namespace zentara
