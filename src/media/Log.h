#pragma once
#include <QLoggingCategory>

namespace zentara {

// Diagnostics of the media layer: "zentara.media". Enable the debug level
// with QT_LOGGING_RULES="zentara.media.debug=true".
Q_DECLARE_LOGGING_CATEGORY(lcMedia)

} // namespace zentara
