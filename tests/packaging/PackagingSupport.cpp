/*
 * Runs outside tools to their end and turns what they print or write into values the packaging
 * tests can compare. The window search is built on the same bounded process run, so a tool that is
 * missing or hangs ends as a failed result and not as a blocked test. The tools and directories of
 * the build come from environment variables, which the test runner has to set for the build
 * directory.
 */
#include "PackagingSupport.h"

#include <QFile>
#include <QProcess>
#include <QTextStream>

namespace zentara::test {

CommandResult runCommand(const QString &program, const QStringList &args, int timeoutMs,
                         const QProcessEnvironment &env)
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, args);
    CommandResult r;
    // A program that cannot be started leaves finished false and exitCode -1, with the reason in
    // err.
    if (!p.waitForStarted(10000)) {
        r.err = p.errorString();
        return r;
    }
    if (!p.waitForFinished(timeoutMs)) {
        // The second wait lets the killed process be collected before the QProcess is destroyed.
        // What it had printed is dropped.
        p.kill();
        p.waitForFinished(5000);
        r.err = QStringLiteral("timed out: ") + program;
        return r;
    }
    // A crash counts as not finished, though its output is still collected.
    r.finished = p.exitStatus() == QProcess::NormalExit;
    r.exitCode = p.exitCode();
    r.out = QString::fromLocal8Bit(p.readAllStandardOutput());
    r.err = QString::fromLocal8Bit(p.readAllStandardError());
    return r;
}

QMap<QString, QString> readDesktopEntry(const QString &path)
{
    QMap<QString, QString> keys;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
        return keys;
    QTextStream in(&f);
    bool inMainGroup = false;
    while (!in.atEnd()) {
        const QString line = in.readLine();
        if (line.startsWith(QLatin1Char('['))) {
            // Any other group header ends the main group, so the keys of an action group cannot
            // overwrite the entry's own.
            inMainGroup = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        // eq is -1 without a '=' and 0 with an empty key; both are skipped. The first '=' divides,
        // so "Exec=a --x=1" keeps "a --x=1" as its value.
        if (!inMainGroup || line.startsWith(QLatin1Char('#')) || eq <= 0)
            continue;
        keys.insert(line.left(eq).trimmed(), line.mid(eq + 1).trimmed());
    }
    return keys;
}

QStringList visibleWindowsOf(qint64 pid, const QString &title)
{
    // xdotool matches names with POSIX extended expressions.
    QString pattern = QStringLiteral("^");
    // Escapes the title's special characters and anchors it at both ends: "a.b" becomes "^a\.b$"
    // and matches neither "axb" nor "a.b c".
    for (const QChar c : title) {
        if (QStringLiteral(".[]()*+?{}|^$\\").contains(c))
            pattern += QLatin1Char('\\');
        pattern += c;
    }
    pattern += QLatin1Char('$');
    // --all demands that process and name both match.
    const CommandResult r = runCommand(QStringLiteral("xdotool"),
                                       {QStringLiteral("search"), QStringLiteral("--all"),
                                        QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                                        QString::number(pid), QStringLiteral("--name"), pattern},
                                       10000);
    // xdotool exits 1 when nothing matches.
    if (!r.finished || r.exitCode != 0)
        return {};
    return r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QString buildDir() { return qEnvironmentVariable("ZENTARA_BUILD_DIR"); }
QString cmakeProgram() { return qEnvironmentVariable("ZENTARA_CMAKE", QStringLiteral("cmake")); }
QString cpackProgram() { return qEnvironmentVariable("ZENTARA_CPACK", QStringLiteral("cpack")); }

} // namespace zentara::test
