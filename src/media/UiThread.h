#pragma once
// A check at the entry points that only the UI thread may call (Qt's own
// classes check the current thread at theirs): called from another
// thread, the program ends at once with the function's name, instead of
// racing with the UI thread over a graph or a socket. On in the builds the
// tests run (the CMake option ZENTARA_THREAD_CHECKS, which the presets turn
// on); elsewhere it compiles to nothing.
#include <QCoreApplication>
#include <QThread>

namespace zentara {

// The UI thread is the application's; before there is an application any
// thread may set things up.
inline void checkUiThread(const char *where)
{
    const QCoreApplication *app = QCoreApplication::instance();
    if (app && QThread::currentThread() != app->thread())
        qFatal("%s runs on the UI thread only; it was called from another thread", where);
}

} // namespace zentara

#if defined(ZENTARA_THREAD_CHECKS)
#define ZENTARA_ASSERT_UI_THREAD() ::zentara::checkUiThread(Q_FUNC_INFO)
#else
#define ZENTARA_ASSERT_UI_THREAD() static_cast<void>(0)
#endif
