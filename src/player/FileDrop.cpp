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
#include "TFormPlaySnap.h"

namespace zentara {

FileDrop::FileDrop(QWidget *window, TFormPlaySnap *player) : QObject(window), m_window(window), m_player(player)
{
    window->setAcceptDrops(true);
    window->installEventFilter(this);
}

QString FileDrop::fileToOpen(const QMimeData *data, QStringList *refused)
{
    const QList<QUrl> urls = data ? data->urls() : QList<QUrl>();
    if (urls.isEmpty()) {
        refused->append(QStringLiteral("the drop holds no file"));
        return {};
    }
    QString chosen;
    for (const QUrl &url : urls) {
        const QString name = url.isLocalFile() ? url.toLocalFile() : url.toString();
        const LocalVideoFile file = url.isLocalFile()
            ? localVideoFile(url.toLocalFile())
            : LocalVideoFile{{}, QStringLiteral("'%1': only local files (file://) can be opened").arg(name)};
        if (!file.error.isEmpty())
            refused->append(file.error);
        else if (chosen.isEmpty())
            chosen = file.path;
        else
            refused->append(QStringLiteral("'%1': one file at a time, the first dropped opens").arg(name));
    }
    return chosen;
}

bool FileDrop::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_window)
        return QObject::eventFilter(watched, event);
    if (event->type() == QEvent::DragEnter) {
        auto *e = static_cast<QDragEnterEvent *>(event);
        if (e->mimeData()->hasUrls())
            e->acceptProposedAction();
        return true;
    }
    if (event->type() == QEvent::Drop) {
        auto *e = static_cast<QDropEvent *>(event);
        QStringList refused;
        const QString path = fileToOpen(e->mimeData(), &refused);
        for (const QString &reason : refused)
            qCWarning(lcPlayer).noquote() << "drop refused:" << reason;
        if (path.isEmpty()) {
            e->ignore();
            return true;
        }
        e->acceptProposedAction();
        // The boxes of "Apri Video" are modal: shown inside the drop they
        // would keep the file manager's drag from ending.
        QTimer::singleShot(0, m_player, [player = QPointer<TFormPlaySnap>(m_player), path] {
            if (player)
                runHandler([&] { player->openVideoFile(path, player); });
        });
        return true;
    }
    return QObject::eventFilter(watched, event);
}

} // namespace zentara
