#include "Kiosk.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QWindow>

#include "Log.h"
#include "TForm1.h"
#include "TFormPlaySnap.h"
#include "UserDialogs.h"

namespace zentara {

namespace {

// The boxes of a screen nobody answers: what they would say goes to the log
// (stderr, the journal under a service manager) and the program goes on. The
// error display has written the error and its details already.
class LoggedDialogs : public UserDialogs {
public:
    void showMessage(const QString &text) override { qCInfo(lcPlayer).noquote() << "message:" << text; }
    bool confirm(const QString &question) override
    {
        qCInfo(lcPlayer).noquote() << "question, answered No:" << question;
        return false;
    }
    void showError(const QString &, const QString &) override {}
    // Only someone at the screen opens the file dialog ("Apri Video"): it
    // stays the real one.
    QString getOpenFileName(QWidget *parent) override { return m_real->getOpenFileName(parent); }

    UserDialogs *m_real = &UserDialogs::current();
};

} // namespace

CursorHider::CursorHider(QObject *parent) : QObject(parent)
{
    m_rest.setSingleShot(true);
    m_rest.setInterval(kRestMs);
    connect(&m_rest, &QTimer::timeout, this, &CursorHider::hide);
    qApp->installEventFilter(this);
    m_rest.start();
}

CursorHider::~CursorHider()
{
    show();
}

bool CursorHider::eventFilter(QObject *watched, QEvent *event)
{
    // The windows get every move of the mouse over them, whether or not
    // their widgets track it.
    if (event->type() == QEvent::MouseMove && watched->isWindowType()) {
        show();
        m_rest.start();
    }
    return false;
}

void CursorHider::hide()
{
    if (m_hidden)
        return;
    m_hidden = true;
    QGuiApplication::setOverrideCursor(Qt::BlankCursor);
}

void CursorHider::show()
{
    if (!m_hidden)
        return;
    m_hidden = false;
    QGuiApplication::restoreOverrideCursor();
}

void prepareKiosk(QObject *owner)
{
    static LoggedDialogs dialogs; // for the program's lifetime
    UserDialogs::install(&dialogs);
    new CursorHider(owner);
}

void applyKiosk(TFormPlaySnap *player, TForm1 *mirror)
{
    if (mirror && !mirror->fullScreen())
        mirror->setFullScreen(true);
    // Minimised where a window manager keeps minimised windows; below the
    // other windows everywhere (a bare X session has no minimised windows).
    player->showMinimized();
    player->lower();
}

} // namespace zentara
