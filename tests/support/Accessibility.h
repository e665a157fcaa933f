#pragma once
// The widgets of another process as its accessibility interface publishes
// them (AT-SPI over D-Bus): their role, name and place on the screen, as the
// program's own widgets report them. Needs a session bus and Qt's bridge
// switched on: tests that use it run under scripts/with-xvfb --accessibility.
#include <QRect>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

namespace zentara::test {

struct AccessibleWidget {
    QString role; // AT-SPI's role name: "push button", "slider", "menu item", ...
    QString name; // the widget's text ("Sincronizza slave"), or the window title
    QRect rect;   // on the screen
    int depth;    // 1: a top-level window of the process, 2: a child of one, ...
};

// Every widget of process `pid` as the accessibility tree holds it now (its
// windows first, each followed by what it contains); empty when the process
// has not published its tree (yet).
std::vector<AccessibleWidget> accessibleWidgets(qint64 pid);

// Waits (bounded) until a widget of the process satisfies `match`.
std::optional<AccessibleWidget> waitForAccessible(qint64 pid,
                                                  const std::function<bool(const AccessibleWidget &)> &match,
                                                  int timeoutMs = 60000);

} // namespace zentara::test
