/*
 * Sends input and looks up windows by running xdotool and xwininfo as child processes, and reads
 * pixels through Qt's own screen grab. Lookups go through findTopLevel, which queries the X server
 * afresh on each call and caches no window id, so the wait functions just repeat it until the
 * answer changes. Failures come back as false, an empty optional or a null image.
 */
#include "XDriver.h"

#include <QGuiApplication>
#include <QPixmap>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <cstdlib>

#include "TestSupport.h"

namespace zentara::test::x {

namespace {

// Blocks the caller for up to ten seconds. A tool that cannot be started, hangs, crashes or exits
// with a nonzero code counts as a failure; one that hangs is killed and reaped before returning.
bool runTool(const QString &program, const QStringList &args, QString *out = nullptr)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(10000)) {
        p.kill();
        p.waitForFinished();
        return false;
    }
    if (out)
        *out = QString::fromLocal8Bit(p.readAllStandardOutput());
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

struct TopLevel {
    QString id;
    QRect geometry;
};

// The mapped top-level window with this title (direct children of the root:
// Qt names its native child windows after the application too).
std::optional<TopLevel> findTopLevel(const QString &title)
{
    QString out;
    if (!runTool(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-children")}, &out))
        return std::nullopt;
    // Matches a line such as: 0x1c00007 "Player": ("a" "A") 640x480+0+0 +10+20. Group 1 is the id
    // and group 2 the title; windows without a title have no quoted part and do not match.
    static const QRegularExpression line(
        QStringLiteral("^\\s+(0x[0-9a-f]+) \"(.*)\": .*\\s(\\d+)x(\\d+)[+-]-?\\d+[+-]-?\\d+\\s+\\+?(-?\\d+)\\+?(-?\\d+)$"));
    for (const QString &l : out.split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch m = line.match(l);
        if (!m.hasMatch() || m.captured(2) != title)
            continue;
        QString info;
        // The list of children also holds unmapped windows, so each candidate is queried by id; a
        // hidden one is passed over because another window may bear the same title.
        if (!runTool(QStringLiteral("xwininfo"), {QStringLiteral("-id"), m.captured(1)}, &info)
            || !info.contains(QLatin1String("IsViewable")))
            continue;
        auto field = [&](const char *name) {
            const QRegularExpression re(QStringLiteral("%1:\\s+(-?\\d+)").arg(QLatin1String(name)));
            return re.match(info).captured(1).toInt();
        };
        return TopLevel{m.captured(1), QRect(field("Absolute upper-left X"), field("Absolute upper-left Y"),
                                             field("Width"), field("Height"))};
    }
    return std::nullopt;
}

} // namespace

std::optional<QRect> windowGeometry(const QString &title)
{
    const std::optional<TopLevel> w = findTopLevel(title);
    return w ? std::optional<QRect>(w->geometry) : std::nullopt;
}

std::optional<QRect> waitForWindow(const QString &title, int timeoutMs)
{
    std::optional<QRect> found;
    // The condition stores each lookup in found, so after a timeout it holds the last, empty one.
    waitFor([&] { return (found = windowGeometry(title)).has_value(); }, timeoutMs);
    return found;
}

bool waitForNoWindow(const QString &title, int timeoutMs)
{
    return waitFor([&] { return !windowGeometry(title); }, timeoutMs);
}

bool xdotool(const QStringList &args)
{
    return runTool(QStringLiteral("xdotool"), args);
}

bool focus(const QString &title)
{
    const std::optional<TopLevel> w = findTopLevel(title);
    return w && xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), w->id});
}

bool click(QPoint at, int button)
{
    return xdotool({QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()),
                    QStringLiteral("click"), QString::number(button)});
}

bool keys(const QStringList &names)
{
    return xdotool(QStringList{QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("50")} + names);
}

bool type(const QString &text)
{
    return xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("10"), text});
}

QImage grab(const QRect &area)
{
    QScreen *screen = QGuiApplication::screenAt(area.center());
    if (!screen)
        return {};
    // grabWindow counts from the screen's own corner: root x 2000 on a screen starting at 1920
    // becomes 80.
    const QRect g = screen->geometry();
    return screen->grabWindow(0, area.x() - g.x(), area.y() - g.y(), area.width(), area.height()).toImage();
}

QColor pixelAt(QPoint at)
{
    const QImage image = grab(QRect(at, QSize(1, 1)));
    return image.isNull() ? QColor() : image.pixelColor(0, 0);
}

bool near(const QColor &a, const QColor &b, int tolerance)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
        && std::abs(a.blue() - b.blue()) <= tolerance;
}

} // namespace zentara::test::x
