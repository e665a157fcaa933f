#pragma once
#include <QColor>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QStringList>
#include <optional>

// Drives real programs on the test's X display the way a person would: real
// pointer and key events (xdotool, through XTEST), windows found by title
// (xwininfo), and the screen's pixels grabbed back.
namespace zentara::test::x {

// The mapped top-level window with this exact title, in root coordinates.
std::optional<QRect> windowGeometry(const QString &title);
// Waits (bounded) for a window with this title to be mapped.
std::optional<QRect> waitForWindow(const QString &title, int timeoutMs = 15000);
// Waits (bounded) until no window with this title is mapped.
bool waitForNoWindow(const QString &title, int timeoutMs = 15000);

bool xdotool(const QStringList &args);
// Gives the keyboard focus to the mapped window with this exact title (there
// is no window manager to do it).
bool focus(const QString &title);
bool click(QPoint at, int button = 1);
bool keys(const QStringList &keys);
bool type(const QString &text);

// The colour on screen at a root position.
QColor pixelAt(QPoint at);
// The screen's content in a root rectangle.
QImage grab(const QRect &area);

// True when the two colours differ by at most `tolerance` in each channel.
bool near(const QColor &a, const QColor &b, int tolerance = 40);

} // namespace zentara::test::x
