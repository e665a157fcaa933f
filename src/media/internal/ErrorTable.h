#pragma once
#include <gst/gst.h>
#include <QString>

#include "media/Errors.h"
#include "media/HResult.h"

namespace zentara::detail {

// Failure codes of the graph. A GStreamer error (domain, code) becomes
//
//     0x8004'1000 | domain << 8 | code
//
// with the domains numbered as below, so the code is stable across runs and
// tells domain and code apart at a glance: "Resource not found." is
// 0x80041303 (RESOURCE, GST_RESOURCE_ERROR_NOT_FOUND = 3), "Could not
// determine type of stream." 0x80041404 (STREAM, TYPE_NOT_FOUND = 4).
//
//   domain            number   codes (GstCoreError, GstLibraryError, ...)
//   GST_CORE_ERROR       1     1 .. 14
//   GST_LIBRARY_ERROR    2     1 .. 6
//   GST_RESOURCE_ERROR   3     1 .. 16
//   GST_STREAM_ERROR     4     1 .. 14
//   any other domain     0xF   the code's low 8 bits
//
// The graph's own failures (E_RENDER_TIMEOUT, ...) are in media/HResult.h.
HRESULT hresultForError(GQuark domain, int code);

// The graph error for a GStreamer error: its message (the user's text), the
// code from the table above, and the debug string with the element's name as
// details.
EDirectShowException graphError(const GError *error, const gchar *debug, GstObject *source);

// The graph error for an ERROR message.
EDirectShowException graphError(GstMessage *errorMessage);

// A failure of the graph's own: the code, the description the caller gives
// (the user's text) and the details.
EDirectShowException graphError(HRESULT code, const QString &description, const QString &details = {});

} // namespace zentara::detail
