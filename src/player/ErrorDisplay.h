#pragma once
#include <QString>
#include <exception>
#include <utility>

namespace zentara {

// The text the error display shows: a full stop is appended when the last
// character sorts after ".".
QString errorDisplayText(const QString &message);

// Shows the error of an exception that left a handler (the application's
// error display), and writes it with its details to the log (zentara.player).
void showUncaughtError(const std::exception_ptr &error);

// Runs one event handler; an error that leaves it goes to the error display
// and the program goes on. Every event entry point (menu command, button,
// timer, sync message) runs its handler through this one place; handlers
// themselves never catch.
template <typename F>
bool runHandler(F &&handler) noexcept
{
    try {
        std::forward<F>(handler)();
        return true;
    } catch (...) {
        showUncaughtError(std::current_exception());
        return false;
    }
}

} // namespace zentara
