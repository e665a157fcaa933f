#pragma once
#include <QMap>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace zentara::test {

struct CommandResult {
    bool finished = false; // started and ended by itself within the time
    int exitCode = -1;
    QString out;
    QString err;
};

// Runs a program to its end (bounded by timeoutMs) and collects its output.
CommandResult runCommand(const QString &program, const QStringList &args, int timeoutMs = 120000,
                         const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment());

// The keys of a desktop entry's [Desktop Entry] group, as written.
QMap<QString, QString> readDesktopEntry(const QString &path);

// The X windows of process `pid` that are mapped and titled exactly `title`.
QStringList visibleWindowsOf(qint64 pid, const QString &title);

// The build tree the tests belong to, and the cmake and cpack of that build.
QString buildDir();
QString cmakeProgram();
QString cpackProgram();

} // namespace zentara::test
