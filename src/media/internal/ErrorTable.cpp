/*
 * Builds the exceptions that carry graph failures, returning them for the caller to throw. An
 * ERROR message is parsed and passed to the GError overload, which gets its code from
 * hresultForError and joins the source's path to the debug text. The last overload takes a code
 * and texts already chosen.
 */
#include "ErrorTable.h"

#include "GstPtr.h"

namespace zentara::detail {

namespace {

unsigned domainNumber(GQuark domain)
{
    // GStreamer's domains are quarks registered at run time, not constants, so they cannot be
    // switch labels.
    if (domain == GST_CORE_ERROR)
        return 0x1;
    if (domain == GST_LIBRARY_ERROR)
        return 0x2;
    if (domain == GST_RESOURCE_ERROR)
        return 0x3;
    if (domain == GST_STREAM_ERROR)
        return 0x4;
    return 0xF;
}

} // namespace

HRESULT hresultForError(GQuark domain, int code)
{
    // The mask keeps a large or negative code out of the domain bits. GST_CORE_ERROR_NEGOTIATION
    // (7) gives 0x80041000 | 0x100 | 0x07 = 0x80041107.
    const unsigned value = 0x80041000u | domainNumber(domain) << 8 | (static_cast<unsigned>(code) & 0xFFu);
    return static_cast<HRESULT>(value);
}

EDirectShowException graphError(const GError *error, const gchar *debug, GstObject *source)
{
    // A null error is reported as a general core failure, 0x80041101.
    const HRESULT code = error ? hresultForError(error->domain, error->code)
                               : hresultForError(GST_CORE_ERROR, GST_CORE_ERROR_FAILED);
    const QString text = error && error->message ? QString::fromUtf8(error->message)
                                                 : QStringLiteral("Internal data stream error.");
    QString details;
    if (source) {
        CharPtr path(gst_object_get_path_string(source));
        details = QString::fromUtf8(path.get());
    }
    if (debug && *debug) {
        // The separator appears only between two parts, so debug text without a source stands
        // alone.
        if (!details.isEmpty())
            details += QStringLiteral(": ");
        details += QString::fromUtf8(debug);
    }
    return EDirectShowException(code, text, details);
}

EDirectShowException graphError(GstMessage *errorMessage)
{
    GError *rawError = nullptr;
    gchar *rawDebug = nullptr;
    gst_message_parse_error(errorMessage, &rawError, &rawDebug);
    ErrorPtr error(rawError); // adopt: parse_error hands over both
    CharPtr debug(rawDebug);
    return graphError(error.get(), debug.get(), GST_MESSAGE_SRC(errorMessage));
}

EDirectShowException graphError(HRESULT code, const QString &description, const QString &details)
{
    return EDirectShowException(code, description, details);
}

} // namespace zentara::detail
