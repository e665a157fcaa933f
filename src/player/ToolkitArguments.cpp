#include "ToolkitArguments.h"

#include <QSet>

namespace zentara {

namespace {

// What QGuiApplication, QApplication and the X11 (xcb) platform plug-in of
// Qt 6 remove from argv: options followed by a value, and plain switches.
const QSet<QString> kWithValue = {
    QStringLiteral("platform"), QStringLiteral("platformpluginpath"), QStringLiteral("platformtheme"),
    QStringLiteral("plugin"),   QStringLiteral("qwindowgeometry"),    QStringLiteral("geometry"),
    QStringLiteral("qwindowtitle"), QStringLiteral("title"),          QStringLiteral("qwindowicon"),
    QStringLiteral("icon"),     QStringLiteral("session"),            QStringLiteral("style"),
    QStringLiteral("stylesheet"), QStringLiteral("display"),          QStringLiteral("name"),
    QStringLiteral("visual"),
};
const QSet<QString> kSwitches = {
    QStringLiteral("reverse"), QStringLiteral("testability"), QStringLiteral("widgetcount"),
    QStringLiteral("nograb"),  QStringLiteral("dograb"),
};

} // namespace

QStringList withoutToolkitArguments(const QStringList &arguments)
{
    QStringList kept;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &a = arguments.at(i);
        if (i == 0 || !a.startsWith(QLatin1Char('-'))) {
            kept << a;
            continue;
        }
        // Qt reads on past "--" too.
        const QString name = a.mid(a.startsWith(QLatin1String("--")) ? 2 : 1);
        if (kWithValue.contains(name) && i + 1 < arguments.size()) {
            ++i; // and its value
            continue;
        }
        if (kSwitches.contains(name) || name.startsWith(QLatin1String("style="))
            || name.startsWith(QLatin1String("stylesheet=")) || name.startsWith(QLatin1String("qmljsdebugger=")))
            continue;
        kept << a;
    }
    return kept;
}

} // namespace zentara
