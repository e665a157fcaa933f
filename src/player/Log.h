#pragma once
#include <QLoggingCategory>

namespace zentara {

// Diagnostics of the player layer: "zentara.player". Enable the debug level
// with QT_LOGGING_RULES="zentara.player.debug=true".
Q_DECLARE_LOGGING_CATEGORY(lcPlayer)

} // namespace zentara
