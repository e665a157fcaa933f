#include "Termination.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSocketNotifier>
#include <QWidget>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "Log.h"

namespace zentara {

namespace {

// The write end is used by the signal handler (async-signal-safe write only),
// the read end by the UI thread. Both live as long as the process.
int g_signalPipe[2] = {-1, -1};

void onSignal(int signal) // any thread, in a signal handler
{
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signal);
    [[maybe_unused]] const ssize_t n = ::write(g_signalPipe[1], &byte, 1);
    errno = saved;
}

} // namespace

void endOnTerminationSignals(QWidget *mainWindow)
{
    if (g_signalPipe[0] >= 0)
        return;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_signalPipe) != 0) {
        qCWarning(lcPlayer) << "SIGTERM and SIGINT keep their default action: no socket pair:" << strerror(errno);
        return;
    }
    auto *notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, mainWindow);
    QPointer<QWidget> window(mainWindow);
    QObject::connect(notifier, &QSocketNotifier::activated, mainWindow, [window] {
        unsigned char byte = 0;
        int signal = 0;
        while (::read(g_signalPipe[0], &byte, 1) == 1)
            signal = byte;
        if (!signal)
            return;
        qCInfo(lcPlayer).noquote() << (signal == SIGTERM ? "SIGTERM" : "SIGINT") << "received: closing";
        // Leaves any box's loop too: the program ends now, not once someone
        // clicks.
        if (window)
            window->close();
        QCoreApplication::exit(0);
    });
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

} // namespace zentara
