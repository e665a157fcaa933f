#include "Application.h"

#include <QFile>
#include <QIcon>

#include "ErrorDisplay.h"
#include "TForm1.h"
#include "TFormPlaySnap.h"
#include "media/Memory.h"

namespace zentara {

ZentaraApplication::ZentaraApplication(int &argc, char **argv) : QApplication(argc, argv)
{
    setApplicationName(QStringLiteral("Zentara"));
    setOrganizationName(QStringLiteral("Zentara"));
    setApplicationVersion(QStringLiteral(ZENTARA_VERSION));
    const QString icon = QStringLiteral(":/icons/zentara-256.png");
    if (QFile::exists(icon))
        setWindowIcon(QIcon(icon));
}

bool ZentaraApplication::notify(QObject *receiver, QEvent *event)
{
    // Handlers run through runHandler(); this only catches what escapes an
    // event override so that the program goes on.
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        showUncaughtError(std::current_exception());
        return true;
    }
}

int runProgram(ProgramKind kind, int argc, char **argv,
               const std::function<QWidget *(TFormPlaySnap *player)> &createSyncWindow)
{
    limitAllocatorArenas(); // before any other thread runs
    ZentaraApplication app(argc, argv);

    // Creation order: the player window (the main window), the hidden mirror
    // window, the hidden sync window.
    auto *player = new TFormPlaySnap(kind);
    auto *mirror = new TForm1(player);
    player->setMirror(mirror);
    QWidget *syncWindow = createSyncWindow(player);

    player->show(); // FormShow places the windows and shows the mirror first
    const int rc = app.exec();

    delete syncWindow;
    delete mirror;
    delete player;
    return rc;
}

} // namespace zentara
