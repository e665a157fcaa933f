#pragma once
#include <QString>
#include <chrono>
#include <optional>

#include "Position.h"

namespace zentara {

// The length of the media in the file at `path`, read without playing it
// (GStreamer's discoverer); absent when it cannot be read within `bound` or
// the file does not say. Waits on the calling thread.
std::optional<Position> fileDuration(const QString &path, std::chrono::milliseconds bound);

} // namespace zentara
