#pragma once
#include <QStringList>

namespace zentara {

// The video types the programs offer to open (their desktop entries'
// MimeType= and the remote control's SupportedMimeTypes): the containers
// the GStreamer plugins the package depends on play.
QStringList videoMimeTypes();

} // namespace zentara
