#pragma once
#include <QStringList>

namespace zentara {

// The command line without the arguments that Qt takes for itself when the
// application object is made (-display NAME, -platform NAME, -style NAME,
// -reverse, ...; with one dash or two), so that the programs' own options
// can be checked before any display is opened. A bad command line is then
// refused the same way with a display and without one.
QStringList withoutToolkitArguments(const QStringList &arguments);

} // namespace zentara
