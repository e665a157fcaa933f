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
// Failures the graph finds itself, with no GStreamer error behind them:
constexpr HRESULT kGraphErrorBase = static_cast<HRESULT>(0x80041000u);
// The file did not finish opening within the render's time bound.
constexpr HRESULT E_RENDER_TIMEOUT = static_cast<HRESULT>(0x80041E01u);
// A state change failed and GStreamer posted no error to say why.
constexpr HRESULT E_STATE_CHANGE_FAILED = static_cast<HRESULT>(0x80041E02u);
// A seek or query on a graph that holds no file.
constexpr HRESULT E_NO_FILE = static_cast<HRESULT>(0x80041E03u);

HRESULT hresultForError(GQuark domain, int code);

// The graph error for a GStreamer error: its message (the user's text), the
// code from the table above, and the debug string with the element's name as
// details.
EDirectShowException graphError(const GError *error, const gchar *debug, GstObject *source);

// The graph error for an ERROR message.
EDirectShowException graphError(GstMessage *errorMessage);

// A failure of the graph's own, with GStreamer's standard text for the
// (domain, code) it stands for when there is one.
EDirectShowException graphError(HRESULT code, const QString &description, const QString &details = {});

} // namespace zentara::detail
