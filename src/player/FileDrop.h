#pragma once
#include <QObject>
#include <QStringList>

class QMimeData;
class QWidget;

namespace zentara {

class TFormPlaySnap;

// Files dropped from a file manager onto a window (the player window or
// the mirror) open as "Apri Video" opens the chosen file. A drop of several
// files becomes the program's playlist, its first entry opened so; without
// a playlist the first opens (said in the log). A directory, a file that is
// not there or a URI other than file:// is refused in the log, and nothing
// changes.
class FileDrop : public QObject {
    Q_OBJECT
public:
    FileDrop(QWidget *window, TFormPlaySnap *player);

    // What a drop of `data` opens: the local files in the order dropped, or
    // none, with the reasons in `refused` (one line each).
    static QStringList filesToOpen(const QMimeData *data, QStringList *refused);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *const m_window;
    TFormPlaySnap *const m_player;
};

} // namespace zentara
