/*
 * Defines the log category lcPlayer, silent below info level by default.
 */
#include "Log.h"

namespace zentara {

Q_LOGGING_CATEGORY(lcPlayer, "zentara.player", QtInfoMsg)

} // namespace zentara
