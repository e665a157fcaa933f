#include "CommandLine.h"

#include <QFileInfo>
#include <QUrl>
#include <cstdio>

#include "TFormPlaySnap.h"

namespace zentara {

namespace {

const QString kFullscreenMirror = QStringLiteral("fullscreen-mirror");

void printTo(std::FILE *stream, const QString &text)
{
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
    std::fflush(stream);
}

} // namespace

CommandLine::CommandLine(ProgramKind kind, std::vector<CommandLineExtension> extensions)
    : m_extensions(std::move(extensions)),
      m_programName(kind == ProgramKind::Master ? QStringLiteral("ZentaraMaster") : QStringLiteral("ZentaraSlave"))
{
    m_parser.setApplicationDescription(
        kind == ProgramKind::Master
            ? QStringLiteral("Plays a video on two monitors and brings Zentara Slave to the same position.")
            : QStringLiteral("Plays a video on two monitors, following Zentara Master."));
    m_parser.addHelpOption();
    m_parser.addVersionOption();
    m_parser.addOption(QCommandLineOption(kFullscreenMirror,
                                          QStringLiteral("Start with the mirror window filling its monitor.")));
    for (const CommandLineExtension &e : m_extensions)
        if (e.addOptions)
            e.addOptions(m_parser);
    m_parser.addPositionalArgument(QStringLiteral("FILE"),
                                   QStringLiteral("The video to open at start-up, as \"Apri Video\" would "
                                                  "(a path or a file:// URI)."),
                                   QStringLiteral("[FILE]"));
}

bool CommandLine::asksForHelpOrVersion(const QStringList &arguments)
{
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString &a = arguments.at(i);
        if (a == QLatin1String("--"))
            return false;
        if (a == QLatin1String("--help") || a == QLatin1String("-h") || a == QLatin1String("--help-all")
            || a == QLatin1String("--version") || a == QLatin1String("-v"))
            return true;
    }
    return false;
}

int CommandLine::usageError(const QString &reason) const
{
    printTo(stderr, m_programName + QStringLiteral(": ") + reason + QStringLiteral(" (see ") + m_programName
                        + QStringLiteral(" --help)\n"));
    return kUsageError;
}

std::optional<int> CommandLine::parse(const QStringList &arguments)
{
    if (!m_parser.parse(arguments))
        return usageError(m_parser.errorText());
    if (m_parser.isSet(QStringLiteral("help")) || m_parser.isSet(QStringLiteral("help-all"))) {
        QString help = m_parser.helpText();
        // The usage line names the program as the user knows it.
        const qsizetype end = help.indexOf(QLatin1Char(' '), 7);
        if (help.startsWith(QLatin1String("Usage: ")) && end > 0)
            help.replace(7, end - 7, m_programName);
        printTo(stdout, help);
        return 0;
    }
    if (m_parser.isSet(QStringLiteral("version"))) {
        printTo(stdout, m_programName + QStringLiteral(" " ZENTARA_VERSION "\n"));
        return 0;
    }

    const QString fileError = checkFile(m_parser.positionalArguments());
    if (!fileError.isEmpty())
        return usageError(fileError);
    m_fullscreenMirror = m_parser.isSet(kFullscreenMirror);
    for (const CommandLineExtension &e : m_extensions) {
        if (!e.validate)
            continue;
        const QString error = e.validate(m_parser);
        if (!error.isEmpty())
            return usageError(error);
    }
    return std::nullopt;
}

std::optional<int> CommandLine::validateOnDisplay()
{
    for (const CommandLineExtension &e : m_extensions) {
        if (!e.validateOnDisplay)
            continue;
        const QString error = e.validateOnDisplay(m_parser);
        if (!error.isEmpty())
            return usageError(error);
    }
    return std::nullopt;
}

QString CommandLine::checkFile(const QStringList &positional)
{
    if (positional.isEmpty())
        return {};
    if (positional.size() > 1)
        return QStringLiteral("one FILE at a time, got %1: %2").arg(positional.size()).arg(positional.join(QLatin1Char(' ')));

    const QString &argument = positional.first();
    QString path = argument;
    // A URI as file managers pass it (%U); anything with a scheme other
    // than file: is not a local file.
    const QUrl url(argument, QUrl::StrictMode);
    if (argument.contains(QLatin1String("://")) && url.isValid()) {
        if (!url.isLocalFile())
            return QStringLiteral("'%1': only local files (file://) can be opened").arg(argument);
        path = url.toLocalFile();
    }
    const QFileInfo info(path);
    if (!info.exists())
        return QStringLiteral("'%1': no such file").arg(argument);
    if (info.isDir())
        return QStringLiteral("'%1' is a directory, not a video file").arg(argument);
    if (!info.isReadable())
        return QStringLiteral("'%1': permission denied").arg(argument);
    m_file = info.absoluteFilePath();
    return {};
}

void CommandLine::apply(TFormPlaySnap &player) const
{
    for (const CommandLineExtension &e : m_extensions)
        if (e.apply)
            e.apply(m_parser, player);
}

void CommandLine::openFile(TFormPlaySnap &player) const
{
    for (const CommandLineExtension &e : m_extensions)
        if (e.openFile && e.openFile(m_parser, player, m_file))
            return;
    player.openVideoFile(m_file, &player);
}

} // namespace zentara
