/*
 * Holds the single definition behind the media layer's logging.
 */
#include "Log.h"

namespace zentara {

// QtInfoMsg keeps debug output off by default.
Q_LOGGING_CATEGORY(lcMedia, "zentara.media", QtInfoMsg)

} // namespace zentara
