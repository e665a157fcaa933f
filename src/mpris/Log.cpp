/*
 * Defines the logging category for the remote control, with debug messages off by default.
 */
#include "Log.h"

namespace zentara {

Q_LOGGING_CATEGORY(lcMpris, "zentara.mpris", QtInfoMsg)

} // namespace zentara
