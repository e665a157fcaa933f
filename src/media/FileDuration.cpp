/*
 * Asks GStreamer's discoverer for a local file's length, blocking the caller, and turns every
 * failure or unknown length into an empty result.
 */
#include "FileDuration.h"

#include <gst/pbutils/pbutils.h>

#include <QFileInfo>
#include <QUrl>
#include <memory>

#include "Log.h"
#include "internal/GstPtr.h"
#include "internal/Time.h"

namespace zentara {

namespace {

struct GObjectUnref {
    void operator()(gpointer p) const { g_object_unref(p); }
};

} // namespace

std::optional<Position> fileDuration(const QString &path, std::chrono::milliseconds bound)
{
    detail::ensureGstInitialized();
    GError *error = nullptr;
    std::unique_ptr<GstDiscoverer, GObjectUnref> discoverer(
        gst_discoverer_new(GST_MSECOND * GstClockTime(bound.count()), &error));
    std::unique_ptr<GError, detail::GErrorFree> ownedError(error);
    if (!discoverer)
        return std::nullopt;
    // The discoverer takes a URI, so the path is made absolute and percent-encoded: a space
    // becomes %20.
    const QByteArray uri = QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()).toEncoded();
    // GLib wants a null error pointer on entry; ownedError still holds any earlier error.
    error = nullptr;
    std::unique_ptr<GstDiscovererInfo, GObjectUnref> info(
        gst_discoverer_discover_uri(discoverer.get(), uri.constData(), &error));
    // Owned from here on, while the raw pointer stays readable for the log line below.
    ownedError.reset(error);
    if (!info || gst_discoverer_info_get_result(info.get()) != GST_DISCOVERER_OK) {
        qCDebug(lcMedia).noquote() << "no length of" << path << "known:" << (error ? error->message : "no result");
        return std::nullopt;
    }
    const GstClockTime duration = gst_discoverer_info_get_duration(info.get());
    if (!GST_CLOCK_TIME_IS_VALID(duration) || duration == 0)
        return std::nullopt;
    // Nanoseconds become 100 ns units: one second is 10,000,000.
    return detail::toPosition(static_cast<gint64>(duration));
}

} // namespace zentara
