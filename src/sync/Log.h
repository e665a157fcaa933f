#pragma once
#include <QLoggingCategory>

namespace zentara {

// Diagnostics of the sync layer: "zentara.sync". Enable the debug level
// with QT_LOGGING_RULES="zentara.sync.debug=true".
Q_DECLARE_LOGGING_CATEGORY(lcSync)

} // namespace zentara
