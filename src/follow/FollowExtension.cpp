#include "FollowExtension.h"

#include "FollowOptions.h"
#include "media/TFilterGraph.h"
#include "player/TFormPlaySnap.h"

namespace zentara::follow {

CommandLineExtension extension(ProgramKind kind)
{
    CommandLineExtension e;
    e.addOptions = [kind](QCommandLineParser &parser) { addOptions(parser, kind); };
    e.validate = [kind](const QCommandLineParser &parser) -> QString {
        const bool master = kind == ProgramKind::Master;
        const QString option = master ? QStringLiteral("publish") : QStringLiteral("follow");
        if (!parser.isSet(option))
            return {};
        QString host;
        quint16 port = 0;
        if (!parseEndpoint(parser.value(option), !master, host, port))
            return QStringLiteral("--%1: \"%2\" is not %3")
                .arg(option, parser.value(option), master ? QStringLiteral("[ADDRESS:]PORT")
                                                          : QStringLiteral("HOST:PORT"));
        return {};
    };
    e.apply = [](const QCommandLineParser &parser, TFormPlaySnap &player) { applyOptions(parser, &player); };
    // A follower's file is only opened: whether it plays, and where, is the
    // master's to say, so the message and the question of "Apri Video" would
    // only stand in the way on a screen nobody sits at.
    e.openFile = [kind](const QCommandLineParser &parser, TFormPlaySnap &player, const QString &file) {
        if (kind != ProgramKind::Slave || !parser.isSet(QStringLiteral("follow")))
            return false;
        TFilterGraph *graph = player.FilterGraph;
        graph->setActive(false);
        graph->setActive(true);
        if (graph->RenderFile(file) != S_OK)
            graph->ClearGraph();
        return true;
    };
    return e;
}

} // namespace zentara::follow
