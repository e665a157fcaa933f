/*
 * Defines the wall's log category, which by default passes warnings and worse.
 */
#include "Log.h"

namespace zentara {

Q_LOGGING_CATEGORY(lcWall, "zentara.wall", QtWarningMsg)

} // namespace zentara
