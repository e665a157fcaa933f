#pragma once
#include "player/CommandLine.h"
#include "player/ProgramKind.h"

namespace zentara::follow {

// Follow mode on the programs' command line: --publish (master) or --follow
// (slave) and --key-file, checked before the windows exist and started once
// they are shown.
CommandLineExtension extension(ProgramKind kind);

} // namespace zentara::follow
