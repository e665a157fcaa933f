#pragma once
// What a file needed that this GStreamer installation lacks, said so that
// the user can install it: GStreamer's description of the decoder or
// demuxer (its missing-plugin messages) and the Debian package that brings it.
#include <gst/gst.h>
#include <QString>
#include <optional>
#include <vector>

#include "media/Errors.h"

namespace zentara::detail {

struct MissingPlugin {
    QString description; // GStreamer's: "H.264 (Main Profile) decoder", "Quicktime demuxer"
    QString package;     // "gstreamer1.0-libav"; empty when none is known for it
    bool video = false;  // a decoder of a video or picture stream

    // "H.264 (Main Profile) decoder (Debian package gstreamer1.0-libav)"
    QString text() const;
};

// The missing plug-in a missing-plugin message names; nothing for any other
// message.
std::optional<MissingPlugin> missingPluginOf(GstMessage *message);

// The Debian 12 package that holds GStreamer's decoder or demuxer for a
// stream of these caps (the media type and, where it decides, a field of
// them); empty when the media type is not one of the common ones.
QString debianPackageFor(const GstStructure *caps);

// The graph error of a render that lacked plug-ins: GStreamer's "missing a
// plug-in" text (or `base`'s description where the render failed with an
// error of its own) followed by what is missing, with the code of a
// missing plug-in (or `base`'s).
EDirectShowException missingPluginError(const std::vector<MissingPlugin> &missing,
                                        const std::optional<EDirectShowException> &base = std::nullopt);

} // namespace zentara::detail
