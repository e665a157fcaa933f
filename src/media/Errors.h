#pragma once
#include <QString>
#include <QByteArray>
#include <exception>

#include "HResult.h"

namespace zentara {

// The one error type that leaves a handler. message() is what the user reads;
// details() is the developer's text (GStreamer's debug string, for instance),
// shown behind the error box's "Show Details..." and written to the log.
class Exception : public std::exception {
public:
    explicit Exception(QString message, QString details = {});
    const QString &message() const { return m_message; }
    const QString &details() const { return m_details; }
    const char *what() const noexcept override { return m_what.constData(); }

private:
    QString m_message;
    QString m_details;
    QByteArray m_what;
};

// A failure of the media graph: the media framework's description of the
// failure followed by " ($%X)." with the 32-bit code.
class EDirectShowException : public Exception {
public:
    EDirectShowException(HRESULT code, const QString &description, QString details = {});
    HRESULT code() const { return m_code; }
    static QString formatMessage(HRESULT code, const QString &description);

private:
    HRESULT m_code;
};

// Asking an inactive graph for an interface it can only offer while active.
class EIntfCastError : public Exception {
public:
    EIntfCastError();
};

// What any exception says, for the error box and the log: an Exception's
// message and details, a standard exception's what(), or "Unknown error".
struct ErrorText {
    QString message;
    QString details;
};
ErrorText errorText(const std::exception_ptr &error);

} // namespace zentara
