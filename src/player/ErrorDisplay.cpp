/*
 * Turns an exception that left a handler into a log entry and then a dialog, logging first so that
 * a failing dialog loses nothing.
 */
#include "ErrorDisplay.h"

#include "Log.h"
#include "UserDialogs.h"
#include "media/Errors.h"

namespace zentara {

QString errorDisplayText(const QString &message)
{
    // Letters and digits sort after the full stop, so "code 5" becomes "code 5."; an empty text
    // stays empty.
    if (!message.isEmpty() && message.back() > QLatin1Char('.'))
        return message + QLatin1Char('.');
    return message;
}

void showUncaughtError(const std::exception_ptr &error)
{
    const ErrorText text = errorText(error);
    qCWarning(lcPlayer).noquote() << "error:" << text.message;
    if (!text.details.isEmpty())
        qCWarning(lcPlayer).noquote() << "  details:" << text.details;

    try {
        UserDialogs::current().showError(errorDisplayText(text.message), text.details);
    } catch (...) {
        // The box itself failed: the log already has the error.
    }
}

} // namespace zentara
