#pragma once
#include <QLoggingCategory>

namespace zentara {

// Diagnostics of the video wall: "zentara.wall".
Q_DECLARE_LOGGING_CATEGORY(lcWall)

} // namespace zentara
