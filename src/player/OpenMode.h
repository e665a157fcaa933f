#pragma once

namespace zentara {

// How a file is opened: Ask as "Apri Video" does ("Buffer inizializzato...",
// then the play question); Play leaves both out and plays (--play); Quiet
// leaves both out and stays stopped at the start.
enum class OpenMode { Ask, Play, Quiet };

} // namespace zentara
