// The real programs refuse a bad wall as they refuse any bad command line:
// one line on standard error and exit status 2, before any window, with a
// display and, for what needs no monitors, without one.
#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>

namespace {

struct ProgramRun {
    int exitCode = -1;
    QString ours; // the lines the program wrote itself
};

ProgramRun run(const QString &program, const QStringList &arguments, bool display)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (!display)
        env.remove(QStringLiteral("DISPLAY"));
    p.setProcessEnvironment(env);
    p.start(QDir(qEnvironmentVariable("ZENTARA_BIN_DIR")).filePath(program), arguments);
    ProgramRun r;
    if (!p.waitForFinished(30000)) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    // What Qt and the audio layer may say on their own is not ours.
    for (const QString &line : QString::fromLocal8Bit(p.readAllStandardError()).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        if (line.startsWith(QLatin1String("Zentara")))
            r.ours += line + QLatin1Char('\n');
    return r;
}

} // namespace

TEST(WallCommandLine, ABadWallGetsOneLineAndExitCode2)
{
    const struct {
        QStringList arguments;
        bool needsMonitors;
        const char *says;
    } cases[] = {
        {{"--wall", "0x3"}, false, "--wall: \"0x3\" is not COLUMNSxROWS"},
        {{"--wall", "2x1", "--tile", "2,0"}, false, "--tile: \"2,0\" is outside the 2x1 wall"},
        {{"--tile", "1,0"}, false, "--tile needs --wall"},
        {{"--wall", "2x1", "--tile", "0,0", "--bezel", "1024,0"}, true,
         "--bezel: 1024 pixels between columns is not narrower than a tile (1024 pixels on monitor 1)"},
        {{"--wall", "2x1"}, true, "--wall 2x1: 2 tiles need 2 monitors besides monitor 0, there is 1"},
    };
    for (const QString &program : {QStringLiteral("ZentaraSlave"), QStringLiteral("ZentaraMaster")}) {
        for (const auto &c : cases) {
            for (const bool display : {true, false}) {
                if (c.needsMonitors && !display)
                    continue;
                SCOPED_TRACE((program + QLatin1Char(' ') + c.arguments.join(QLatin1Char(' '))
                              + (display ? QString() : QStringLiteral(" (no display)")))
                                 .toStdString());
                const ProgramRun r = run(program, c.arguments, display);
                EXPECT_EQ(r.exitCode, 2);
                EXPECT_EQ(r.ours.count(QLatin1Char('\n')), 1) << r.ours.toStdString();
                EXPECT_TRUE(r.ours.startsWith(program + QStringLiteral(": "))) << r.ours.toStdString();
                EXPECT_TRUE(r.ours.contains(QLatin1String(c.says))) << r.ours.toStdString();
            }
        }
    }
}
