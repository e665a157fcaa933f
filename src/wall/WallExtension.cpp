/*
 * Packs the wall's command-line steps into four callbacks that share no state: the three that need
 * the options each parse them afresh.
 */
#include "WallExtension.h"

#include "WallMirrors.h"
#include "WallOptions.h"
#include "player/Monitors.h"

namespace zentara::wall {

CommandLineExtension extension()
{
    CommandLineExtension e;
    e.addOptions = [](QCommandLineParser &parser) { addOptions(parser); };
    e.validate = [](const QCommandLineParser &parser) {
        WallOptions options;
        return readOptions(parser, options);
    };
    e.validateOnDisplay = [](const QCommandLineParser &parser) {
        WallOptions options;
        // The reason text is dropped here, since validate reports it; after a refusal the options
        // would be only partly filled.
        readOptions(parser, options);
        return checkOnMonitors(options, monitorList());
    };
    e.apply = [](const QCommandLineParser &parser, TFormPlaySnap &player) {
        WallOptions options;
        readOptions(parser, options);
        if (options.changesMirror())
            showWall(options, player);
    };
    return e;
}

} // namespace zentara::wall
