/*
 * Defines follow mode's log category, with debug messages off by default.
 */
#include "Log.h"

namespace zentara {

Q_LOGGING_CATEGORY(lcFollow, "zentara.follow", QtInfoMsg)

} // namespace zentara
