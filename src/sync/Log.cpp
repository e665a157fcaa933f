/*
 * Defines the sync log category, with debug messages off by default.
 */
#include "Log.h"

namespace zentara {

Q_LOGGING_CATEGORY(lcSync, "zentara.sync", QtInfoMsg)

} // namespace zentara
