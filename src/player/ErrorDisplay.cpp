#include "ErrorDisplay.h"

#include <QTextStream>
#include <cstdio>

#include "UserDialogs.h"
#include "media/Errors.h"

namespace zentara {

QString errorDisplayText(const QString &message)
{
    if (!message.isEmpty() && message.back() > QLatin1Char('.'))
        return message + QLatin1Char('.');
    return message;
}

void showUncaughtError(const std::exception_ptr &error)
{
    QString message;
    QString details;
    try {
        std::rethrow_exception(error);
    } catch (const Exception &e) {
        message = e.message();
        details = e.details();
    } catch (const std::exception &e) {
        message = QString::fromLocal8Bit(e.what());
    } catch (...) {
        message = QStringLiteral("Unknown error");
    }

    QTextStream err(stderr);
    err << "Zentara: error: " << message << '\n';
    if (!details.isEmpty())
        err << "  " << details << '\n';
    err.flush();

    try {
        UserDialogs::current().showError(errorDisplayText(message), details);
    } catch (...) {
        // The box itself failed: stderr already has the error.
    }
}

} // namespace zentara
