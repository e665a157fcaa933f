// The Debian package built by CPack from this build tree: what it declares,
// what it holds, and that its ZentaraSlave, unpacked into a throwaway root,
// starts and shows its windows on the X display.
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

#include "PackagingSupport.h"
#include "TestSupport.h"

using namespace zentara;
using namespace zentara::test;

namespace {

// The suite builds and unpacks the package once, because that is slow, and the tests share the
// result through the static members. They only read s_deb and s_root, so they can run in any
// order. An empty s_deb marks a failed preparation.
class DebPackage : public ::testing::Test {
protected:
    // Failures of cpack or dpkg are not reported here: the output goes to s_log and s_deb stays
    // empty, so that SetUp fails each test with the reason.
    static void SetUpTestSuite()
    {
        s_work = std::make_unique<QTemporaryDir>();
        ASSERT_TRUE(s_work->isValid());
        const QString out = s_work->filePath(QStringLiteral("out"));
        // The -B option sends the package to the temporary directory, so a package left in the
        // build tree by an earlier run is not counted below. Packing gets 300000 ms, five minutes,
        // instead of runCommand's default of two.
        const CommandResult r = runCommand(cpackProgram(),
                                           {QStringLiteral("--config"), buildDir() + QStringLiteral("/CPackConfig.cmake"),
                                            QStringLiteral("-B"), out},
                                           300000);
        const QStringList debs = QDir(out).entryList({QStringLiteral("*.deb")}, QDir::Files);
        // Exactly one package must come out: with none there is nothing to test, and with several
        // it would be unclear which one the tests speak of.
        if (!r.finished || r.exitCode != 0 || debs.size() != 1) {
            s_log = r.out + r.err;
            return;
        }
        s_deb = QDir(out).filePath(debs.first());
        s_root = s_work->filePath(QStringLiteral("root"));
        // dpkg -x only unpacks the files: it runs no maintainer scripts, registers nothing with
        // the system and needs no root rights. It creates the target directory itself.
        const CommandResult x = runCommand(QStringLiteral("dpkg"), {QStringLiteral("-x"), s_deb, s_root});
        if (!x.finished || x.exitCode != 0) {
            s_log = x.out + x.err;
            // The package exists at this point, but without its unpacked tree the tests that look
            // into s_root would fail for misleading reasons. Clearing the path makes SetUp stop
            // them.
            s_deb.clear();
        }
    }
    static void TearDownTestSuite() { s_work.reset(); }

    // A fatal failure in SetUp keeps googletest from running the test's body, so the bodies may
    // rely on both paths being set.
    void SetUp() override { ASSERT_FALSE(s_deb.isEmpty()) << s_log.toStdString(); }

    // Asked for a single field, dpkg-deb prints its value without the name, and trimming takes off
    // the line end. The exit code is not looked at: a field that is absent reads as an empty
    // string, which the callers' expectations reject.
    static QString field(const QString &name)
    {
        const CommandResult r = runCommand(QStringLiteral("dpkg-deb"), {QStringLiteral("-f"), s_deb, name});
        return r.out.trimmed();
    }

    static inline std::unique_ptr<QTemporaryDir> s_work;
    static inline QString s_deb, s_root, s_log;
};

// Package names of a Depends field, without versions and alternatives' bars.
QSet<QString> dependencyNames(const QString &depends)
{
    QSet<QString> names;
    // Both sides of an alternative count as named. "a (>= 1) | b, c" splits into three parts and
    // gives a, b and c.
    for (QString part : depends.split(QRegularExpression(QStringLiteral("[,|]")), Qt::SkipEmptyParts)) {
        part = part.trimmed();
        // The name ends at the first space, before the version's bracket: for "a (>= 1)" that is
        // index 1, leaving "a". Without a version indexOf gives -1, and left(-1) returns the whole
        // string.
        names.insert(part.left(part.indexOf(QLatin1Char(' '))).trimmed());
    }
    return names;
}

TEST_F(DebPackage, NamesItselfAfterTheProject)
{
    EXPECT_EQ(field(QStringLiteral("Package")), QStringLiteral("zentara"));
    EXPECT_EQ(field(QStringLiteral("Version")), QStringLiteral(ZENTARA_VERSION));
    // The expected architecture is asked of dpkg on this machine, so the test holds on whichever
    // one the package is built for.
    const CommandResult arch = runCommand(QStringLiteral("dpkg"), {QStringLiteral("--print-architecture")});
    EXPECT_EQ(field(QStringLiteral("Architecture")), arch.out.trimmed());
    EXPECT_EQ(QFileInfo(s_deb).fileName(),
              QStringLiteral("zentara_%1_%2.deb").arg(QStringLiteral(ZENTARA_VERSION), arch.out.trimmed()));
    EXPECT_EQ(field(QStringLiteral("Section")), QStringLiteral("video"));
    EXPECT_FALSE(field(QStringLiteral("Maintainer")).isEmpty());
    EXPECT_FALSE(field(QStringLiteral("Description")).isEmpty());
}

TEST_F(DebPackage, DependsOnTheLibrariesFoundAndThePlugins)
{
    const QString depends = field(QStringLiteral("Depends"));
    // Names are compared whole, so a package whose name merely begins like a wanted one does not
    // satisfy the checks below.
    const QSet<QString> names = dependencyNames(depends);
    // Found by dpkg-shlibdeps in the programs' ELF dependencies.
    for (const char *lib : {"libc6", "libstdc++6", "libqt6core6", "libqt6gui6", "libqt6widgets6",
                            "libgstreamer1.0-0", "libgstreamer-plugins-base1.0-0", "libglib2.0-0", "libxcb1", "libxcb-shm0",
                            "libyuv0"})
        EXPECT_TRUE(names.contains(QLatin1String(lib))) << lib << " missing from: " << depends.toStdString();
    // Loaded at run time, so named by the package.
    for (const char *plugin : {"gstreamer1.0-plugins-base", "gstreamer1.0-plugins-good", "gstreamer1.0-plugins-bad",
                               "gstreamer1.0-plugins-ugly", "gstreamer1.0-libav", "gstreamer1.0-gl",
                               "gstreamer1.0-x"})
        EXPECT_TRUE(names.contains(QLatin1String(plugin))) << plugin << " missing from: " << depends.toStdString();
    // Versions come from the libraries' symbols files, not guesses.
    EXPECT_TRUE(depends.contains(QRegularExpression(QStringLiteral("libqt6core6 \\(>= 6\\.[0-9.~]+\\)"))))
        << depends.toStdString();
}

TEST_F(DebPackage, HoldsTheProgramsEntriesIconsAndDocuments)
{
    const QDir root(s_root);
    // The paths have no leading slash on purpose: QDir::filePath returns an absolute path
    // unchanged, which would check the machine's own files instead of the unpacked ones.
    for (const char *path : {"usr/bin/ZentaraMaster", "usr/bin/ZentaraSlave",
                             "usr/share/applications/zentara-master.desktop",
                             "usr/share/applications/zentara-slave.desktop",
                             "usr/share/icons/hicolor/scalable/apps/zentara.svg",
                             "usr/share/icons/hicolor/16x16/apps/zentara.png",
                             "usr/share/icons/hicolor/256x256/apps/zentara.png",
                             "usr/share/doc/zentara/copyright", "usr/share/doc/zentara/README.md",
                             "usr/share/systemd/user/zentara-master.service",
                             "usr/share/systemd/user/zentara-follower.service",
                             "usr/share/doc/zentara/examples/zentara-show-autostart.desktop",
                             "usr/share/doc/zentara/changelog.gz", "usr/share/man/man1/ZentaraMaster.1.gz",
                             "usr/share/man/man1/ZentaraSlave.1.gz"})
        EXPECT_TRUE(QFileInfo(root.filePath(QLatin1String(path))).isFile()) << path;
    EXPECT_TRUE(QFileInfo(root.filePath(QStringLiteral("usr/bin/ZentaraSlave"))).isExecutable());
    // Nothing of the build or the tests comes along.
    const CommandResult listing = runCommand(QStringLiteral("dpkg-deb"), {QStringLiteral("-c"), s_deb});
    for (const QString &line : listing.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QString path = line.section(QLatin1Char(' '), -1);
        // Directories are listed too, with a slash at their end, so the parents "./" and "./usr/"
        // need allowing by themselves.
        EXPECT_TRUE(path.startsWith(QLatin1String("./usr/bin/")) || path.startsWith(QLatin1String("./usr/share/")) ||
                    path == QLatin1String("./") || path == QLatin1String("./usr/"))
            << line.toStdString();
    }
}

// Debian's own check of a package finds nothing to say: no error, no
// warning (a changelog, a manual page for each program, a description that
// fits a terminal).
TEST_F(DebPackage, LintianFindsNoErrorsOrWarnings)
{
    // By default warnings would not change lintian's exit code, hence --fail-on. A display limit
    // of 0 shows every occurrence of a tag.
    const CommandResult r = runCommand(QStringLiteral("lintian"),
                                       {QStringLiteral("--fail-on"), QStringLiteral("error,warning"),
                                        QStringLiteral("--tag-display-limit"), QStringLiteral("0"), s_deb},
                                       300000);
    // This must be fatal: a run cut short could leave no tag lines, and the empty list would pass
    // for a good result.
    ASSERT_TRUE(r.finished) << "lintian did not finish";
    QStringList tags;
    for (const QString &line : r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        if (line.startsWith(QLatin1String("E: ")) || line.startsWith(QLatin1String("W: ")))
            tags << line;
    EXPECT_TRUE(tags.isEmpty()) << tags.join(QLatin1Char('\n')).toStdString();
    // Also catches lintian itself failing without printing an E: or W: line.
    EXPECT_EQ(r.exitCode, 0) << (r.out + r.err).toStdString();
}

// The user units as packaged pass systemd's own check (their programs
// looked for in the unpacked tree, the only change), start the programs with
// the options of the user's environment file and start them again whatever
// way they end, but for a bad command line.
TEST_F(DebPackage, UserUnitsAreValidAndRestartTheShow)
{
    const QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    QFile::setPermissions(home.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path()); // a user manager's own, for the check
    const struct {
        const char *unit, *program, *options;
    } units[] = {{"zentara-master.service", "ZentaraMaster", "ZENTARA_MASTER_OPTIONS"},
                 {"zentara-follower.service", "ZentaraSlave", "ZENTARA_FOLLOWER_OPTIONS"}};
    for (const auto &u : units) {
        SCOPED_TRACE(u.unit);
        QFile packaged(QDir(s_root).filePath(QStringLiteral("usr/share/systemd/user/") + QLatin1String(u.unit)));
        ASSERT_TRUE(packaged.open(QIODevice::ReadOnly));
        QString text = QString::fromUtf8(packaged.readAll());
        // For the first unit this gives "ExecStart=/usr/bin/ZentaraMaster
        // $ZENTARA_MASTER_OPTIONS". Without braces, systemd splits the variable's value at white
        // space into separate arguments.
        const QString exec = QStringLiteral("ExecStart=/usr/bin/%1 $%2").arg(QLatin1String(u.program), QLatin1String(u.options));
        EXPECT_TRUE(text.contains(exec)) << text.toStdString();
        EXPECT_TRUE(text.contains(QLatin1String("EnvironmentFile=%h/.config/Zentara/"))) << text.toStdString();
        // The line ends on both sides make this match a whole line, so a commented-out setting
        // does not count.
        EXPECT_TRUE(text.contains(QLatin1String("\nRestart=always\n"))) << text.toStdString();
        // Exit status 2 is the exception to Restart=always.
        EXPECT_TRUE(text.contains(QLatin1String("\nRestartPreventExitStatus=2\n"))) << text.toStdString();

        // Done after the checks above, which must see the text as packaged. The verification looks
        // for the program of ExecStart, and the package is not installed under /usr/bin here.
        text.replace(QStringLiteral("ExecStart=/usr/bin/"), QStringLiteral("ExecStart=") + s_root + QStringLiteral("/usr/bin/"));
        // The copy keeps the unit's file name, since systemd takes the type of a unit from its
        // suffix.
        const QString checked = home.filePath(QLatin1String(u.unit));
        QFile copy(checked);
        ASSERT_TRUE(copy.open(QIODevice::WriteOnly));
        copy.write(text.toUtf8());
        // Closing writes out the buffered text before another process reads the file.
        copy.close();
        // With --man=no the manual pages a unit refers to are not looked up, as they need not be
        // installed on this machine.
        const CommandResult r = runCommand(QStringLiteral("systemd-analyze"),
                                           {QStringLiteral("--user"), QStringLiteral("verify"), QStringLiteral("--man=no"), checked},
                                           60000, env);
        EXPECT_TRUE(r.finished);
        EXPECT_EQ(r.exitCode, 0) << r.out.toStdString() << r.err.toStdString();
        // Complaints can come with exit code 0, so the error output must be empty as well.
        EXPECT_TRUE(r.err.trimmed().isEmpty()) << r.err.toStdString();
    }
    const CommandResult autostart = runCommand(
        QStringLiteral("desktop-file-validate"),
        {QDir(s_root).filePath(QStringLiteral("usr/share/doc/zentara/examples/zentara-show-autostart.desktop"))});
    EXPECT_EQ(autostart.exitCode, 0) << autostart.out.toStdString();
}

TEST_F(DebPackage, InstalledSlaveShowsItsWindows)
{
    // Its own runtime directory, so that its sync socket meets no other slave.
    QTemporaryDir runtime;
    ASSERT_TRUE(runtime.isValid());
    QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());

    // Declared after the runtime directory, and so destroyed before it: the process is gone by the
    // time its directory is removed.
    QProcess slave;
    slave.setProcessEnvironment(env);
    slave.setProcessChannelMode(QProcess::ForwardedChannels);
    slave.start(QDir(s_root).filePath(QStringLiteral("usr/bin/ZentaraSlave")), {});
    ASSERT_TRUE(slave.waitForStarted(10000)) << slave.errorString().toStdString();

    // Kept outside the lambda so that the last poll's findings are still there for the
    // expectations at the end.
    QStringList player, mirror;
    const bool shown = waitFor([&] {
        player = visibleWindowsOf(slave.processId(), QStringLiteral("Zentara Slave - monitor principale"));
        mirror = visibleWindowsOf(slave.processId(), QStringLiteral("Zentara - monitor secondario"));
        // An early exit of the program ends the wait too, instead of using up the 30 seconds. A
        // true result alone therefore does not prove that the windows came up.
        return (player.size() == 1 && mirror.size() == 1) || slave.state() == QProcess::NotRunning;
    }, 30000);
    // Read before terminate(), after which the state would say nothing about how the program fared
    // by itself.
    const bool ranThroughout = slave.state() == QProcess::Running;

    // The program is stopped before anything is judged: asked politely first, then killed if it
    // has not ended within ten seconds.
    slave.terminate();
    if (!slave.waitForFinished(10000)) {
        slave.kill();
        slave.waitForFinished(5000);
    }
    EXPECT_TRUE(ranThroughout) << "exit code " << slave.exitCode();
    EXPECT_TRUE(shown);
    EXPECT_EQ(player.size(), 1);
    EXPECT_EQ(mirror.size(), 1);
}

} // namespace
