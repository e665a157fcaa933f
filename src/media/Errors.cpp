/*
 * Builds the texts that exceptions carry and turns a caught exception back into a message and
 * details for display.
 */
#include "Errors.h"

namespace zentara {

// m_what is made from the member, as the parameter has been moved from by then; what() points into
// it.
Exception::Exception(QString message, QString details)
    : m_message(std::move(message)), m_details(std::move(details)), m_what(m_message.toUtf8())
{
}

// The cast to unsigned keeps a negative code from printing with a minus sign: E_NO_FILE ends the
// text with " ($80041E03).".
QString EDirectShowException::formatMessage(HRESULT code, const QString &description)
{
    // The description is cut to 255 characters, as the framework's text buffer is.
    return description.left(255)
        + QStringLiteral(" ($%1).").arg(QString::number(static_cast<quint32>(code), 16).toUpper());
}

EDirectShowException::EDirectShowException(HRESULT code, const QString &description, QString details)
    : Exception(formatMessage(code, description), std::move(details)), m_code(code)
{
}

EIntfCastError::EIntfCastError() : Exception(QStringLiteral("Interface not supported")) {}

ErrorText errorText(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const Exception &e) {
        // Must come before std::exception, its base, or the details would be lost.
        return {e.message(), e.details()};
    } catch (const std::exception &e) {
        return {QString::fromLocal8Bit(e.what()), {}};
    } catch (...) {
        return {QStringLiteral("Unknown error"), {}};
    }
}

} // namespace zentara
