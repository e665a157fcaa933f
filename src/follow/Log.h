#pragma once
#include <QLoggingCategory>

namespace zentara {

// Diagnostics of follow mode: "zentara.follow".
Q_DECLARE_LOGGING_CATEGORY(lcFollow)

} // namespace zentara
