/*
 * Turns GStreamer's missing-plugin messages into text a user can act on. missingPluginOf() reads
 * one message and, for a decoder, has debianPackageFor() look up the package by the caps in it.
 * missingPluginError() then joins the text() of the collected results into a single graph error.
 * An unknown package is an empty string throughout and simply goes unmentioned.
 */
#include "MissingPlugins.h"

#include <gst/pbutils/pbutils.h>
#include <QStringList>
#include <cstring>

#include "ErrorTable.h"
#include "GstPtr.h"

namespace zentara::detail {

namespace {

const char *const kBase = "gstreamer1.0-plugins-base";
const char *const kGood = "gstreamer1.0-plugins-good";
const char *const kBad = "gstreamer1.0-plugins-bad";
const char *const kUgly = "gstreamer1.0-plugins-ugly";
const char *const kLibav = "gstreamer1.0-libav";

// One media type, compared as a whole and without the other caps fields. Types whose package hangs
// on a field, video/mpeg and audio/mpeg, are decided in debianPackageFor() before the table is
// searched.
struct Holder {
    const char *mediaType;
    const char *package;
};

// Where Debian 12 keeps the decoder or demuxer of each common media type
// (the packages' Gstreamer-Decoders fields).
const Holder kHolders[] = {
    // Video decoders.
    {"video/x-h264", kLibav},      {"video/x-h265", kLibav},        {"video/x-divx", kLibav},
    {"video/x-xvid", kLibav},      {"video/x-msmpeg", kLibav},      {"video/x-wmv", kLibav},
    {"video/x-flash-video", kLibav}, {"video/x-h263", kLibav},      {"video/x-prores", kLibav},
    {"video/x-dnxhd", kLibav},     {"video/x-svq", kLibav},         {"video/x-indeo", kLibav},
    {"video/x-huffyuv", kLibav},   {"video/x-ffv", kLibav},         {"video/x-vp8", kGood},
    {"video/x-vp9", kGood},        {"video/x-av1", kBad},           {"video/x-theora", kBase},
    {"video/x-dv", kGood},         {"image/jpeg", kGood},           {"image/png", kGood},
    // Audio decoders.
    {"audio/x-vorbis", kBase},     {"audio/x-opus", kBase},         {"audio/x-flac", kGood},
    {"audio/x-ac3", kLibav},       {"audio/x-eac3", kLibav},        {"audio/x-dts", kLibav},
    {"audio/x-wma", kLibav},       {"audio/x-alaw", kGood},         {"audio/x-mulaw", kGood},
    {"audio/x-speex", kGood},      {"audio/x-wavpack", kGood},
    // Demuxers.
    {"video/quicktime", kGood},    {"video/x-matroska", kGood},     {"video/webm", kGood},
    {"video/x-msvideo", kGood},    {"video/x-flv", kGood},          {"application/ogg", kBase},
    {"video/mpegts", kBad},        {"video/x-ms-asf", kUgly},       {"audio/x-wav", kGood},
    {"application/mxf", kBad},     {"application/x-id3", kGood},
};

} // namespace

QString MissingPlugin::text() const
{
    if (package.isEmpty())
        return description;
    // Both arguments go in with one call, so a "%2" inside the description is not taken for the
    // package's place.
    return QStringLiteral("%1 (Debian package %2)").arg(description, package);
}

QString debianPackageFor(const GstStructure *caps)
{
    if (!caps)
        return {};
    const char *type = gst_structure_get_name(caps);
    // The getters below return false when a field is absent or of another type, so such caps end
    // in the libav branch: audio/mpeg without mpegversion is treated like AAC.
    gboolean system = FALSE;
    gint version = 0;
    if (std::strcmp(type, "video/mpeg") == 0) {
        // A program stream wants the demuxer; MPEG-1, -2 and -4 video libav.
        if (gst_structure_get_boolean(caps, "systemstream", &system) && system)
            return QString::fromLatin1(kBad);
        return QString::fromLatin1(kLibav);
    }
    if (std::strcmp(type, "audio/mpeg") == 0) {
        // MPEG-1 audio (MP3) is mpg123's, in good; AAC (2, 4) is libav's.
        if (gst_structure_get_int(caps, "mpegversion", &version) && version == 1)
            return QString::fromLatin1(kGood);
        return QString::fromLatin1(kLibav);
    }
    // No media type is listed twice, so the order of the entries does not matter.
    for (const Holder &h : kHolders)
        if (std::strcmp(type, h.mediaType) == 0)
            return QString::fromLatin1(h.package);
    return {};
}

std::optional<MissingPlugin> missingPluginOf(GstMessage *message)
{
    if (!message || !gst_is_missing_plugin_message(message))
        return std::nullopt;
    MissingPlugin m;
    CharPtr description(gst_missing_plugin_message_get_description(message));
    m.description = QString::fromUtf8(description.get());
    const GstStructure *s = gst_message_get_structure(message);
    // The kind of thing missing decides what "detail" holds: caps for a decoder, a plain name for
    // an element. Other kinds therefore keep only their description.
    const gchar *kind = gst_structure_get_string(s, "type");
    GstCaps *rawCaps = nullptr;
    if (kind && (std::strcmp(kind, "decoder") == 0) && gst_structure_get(s, "detail", GST_TYPE_CAPS, &rawCaps, nullptr)
        && rawCaps) {
        CapsPtr caps(rawCaps); // gst_structure_get hands over a reference
        // Empty caps have no first structure to ask for.
        if (gst_caps_get_size(caps.get()) > 0) {
            const GstStructure *first = gst_caps_get_structure(caps.get(), 0);
            // Demuxers are announced as decoders too: "Quicktime demuxer" with video/quicktime
            // caps gets the good package here, but its description keeps video false below.
            m.package = debianPackageFor(first);
            const QString type = QString::fromUtf8(gst_structure_get_name(first));
            // A container's caps are video/... too: only a decoder counts.
            m.video = (type.startsWith(QLatin1String("video/")) || type.startsWith(QLatin1String("image/")))
                && !m.description.endsWith(QLatin1String("demuxer"));
        }
    }
    return m;
}

EDirectShowException missingPluginError(const std::vector<MissingPlugin> &missing,
                                        const std::optional<EDirectShowException> &base)
{
    QString description;
    HRESULT code;
    QString details;
    if (base) {
        // The description alone, without the " ($...)." the message carries.
        description = base->message().left(base->message().lastIndexOf(QLatin1String(" ($")));
        code = base->code();
        details = base->details();
    } else {
        // With no base error, GStreamer's own translated text for the missing plug-in code is used
        // and details stays empty; the returned string is ours to free, which CharPtr does.
        CharPtr text(gst_error_get_message(GST_CORE_ERROR, GST_CORE_ERROR_MISSING_PLUGIN));
        description = QString::fromUtf8(text.get());
        code = hresultForError(GST_CORE_ERROR, GST_CORE_ERROR_MISSING_PLUGIN);
    }
    // Trailing full stops go because the list follows after a colon: "Cannot play." becomes
    // "Cannot play: " and then the names.
    while (description.endsWith(QLatin1Char('.')))
        description.chop(1);
    QStringList names;
    // Two streams that lack the same decoder yield the same text and are named once, in the order
    // first met.
    for (const MissingPlugin &m : missing)
        if (!names.contains(m.text()))
            names << m.text();
    return graphError(code, description + QStringLiteral(": ") + names.join(QStringLiteral(", ")), details);
}

} // namespace zentara::detail
