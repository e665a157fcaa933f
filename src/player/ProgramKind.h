#pragma once

namespace zentara {

// The two programs share the player window; the few differences follow this.
enum class ProgramKind { Master, Slave };

} // namespace zentara
