#pragma once
#include <QLoggingCategory>

namespace zentara {

// Diagnostics of the remote control on D-Bus: "zentara.mpris".
Q_DECLARE_LOGGING_CATEGORY(lcMpris)

} // namespace zentara
