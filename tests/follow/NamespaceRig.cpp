/*
 * Builds a star of network namespaces with the ip tool and puts a delaying, lossy stretch into
 * each follower's link. The constructor checks the requirements, then build() sets up the switch
 * and master namespaces before the followers, whose links attach to the bridge made first. Created
 * things are noted in m_namespaces, m_switchPidFiles and m_filters, and the destructor takes apart
 * what those lists hold, so a build that stopped halfway is cleaned up too. Setup errors end up as
 * text in m_failure.
 */
#include "NamespaceRig.h"

#include <QCoreApplication>
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>
#include <csignal>
#include <unistd.h>

#include "TestSupport.h"

namespace zentara::test {

namespace {

// Blocks until the program ends and returns its trimmed output, with stderr merged in so that
// error messages reach the caller. exitCode becomes -1 after a timeout or a crash, so testing for
// non-zero covers those too.
QString runText(const QString &program, const QStringList &args, int timeoutMs = 20000, int *exitCode = nullptr)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
        if (exitCode)
            *exitCode = -1;
        return QStringLiteral("timed out");
    }
    if (exitCode)
        *exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return QString::fromLocal8Bit(p.readAll()).trimmed();
}

} // namespace

QStringList NamespaceRig::wrapper(const QString &ns)
{
    return {QStringLiteral("ip"), QStringLiteral("netns"), QStringLiteral("exec"), ns};
}

// The remainder keeps the number to five digits at most: process 123456 gives the prefix zf23456,
// and with it the namespaces zf23456s, zf23456m and zf23456f0.
NamespaceRig::NamespaceRig(int followers, int delayMs, int jitterMs, int lossPercent)
    : m_prefix(QStringLiteral("zf%1").arg(getpid() % 100000))
{
    // Root and the tools are checked before anything is created, so these early returns leave the
    // destructor nothing to undo.
    if (geteuid() != 0) {
        m_failure = QStringLiteral("network namespaces need root");
        return;
    }
    for (const char *tool : {"ip", "vde_switch", "wirefilter"}) {
        if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty()) {
            m_failure = QStringLiteral("%1 is not installed (vde-switch, vde-wirefilter)").arg(QLatin1String(tool));
            return;
        }
    }
    if (!build(followers, delayMs, jitterMs, lossPercent) && m_failure.isEmpty())
        m_failure = QStringLiteral("the namespaces could not be set up");
}

// Stops the processes before deleting the namespaces they run in. m_dir is a member and outlives
// this body, so the pid files can still be read here.
NamespaceRig::~NamespaceRig()
{
    for (auto &f : m_filters) {
        f->kill();
        f->waitForFinished(5000);
    }
    for (const QString &pidFile : std::as_const(m_switchPidFiles)) {
        QFile f(pidFile);
        if (f.open(QIODevice::ReadOnly)) {
            const pid_t pid = f.readAll().trimmed().toInt();
            // toInt() yields 0 for text that is no number, and kill() with pid 0 would signal the
            // test's own process group.
            if (pid > 0)
                ::kill(pid, SIGTERM);
        }
    }
    // Deleting a namespace deletes the links, bridges and taps in it.
    for (const QString &ns : std::as_const(m_namespaces))
        runText(QStringLiteral("ip"), {QStringLiteral("netns"), QStringLiteral("delete"), ns});
}

bool NamespaceRig::run(const QStringList &args)
{
    int rc = 0;
    const QString out = runText(QStringLiteral("ip"), args, 20000, &rc);
    if (rc != 0) {
        m_failure = QStringLiteral("ip %1: %2").arg(args.join(QLatin1Char(' ')), out);
        return false;
    }
    return true;
}

QString NamespaceRig::mac(const QString &ns, const QString &dev) const
{
    const QString out = runText(QStringLiteral("ip"), {QStringLiteral("-n"), ns, QStringLiteral("-br"),
                                                      QStringLiteral("link"), QStringLiteral("show"), dev});
    // Takes the first run of six colon-separated hex pairs in the listing; without one the result
    // is an empty string.
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("([0-9a-f]{2}(:[0-9a-f]{2}){5})")).match(out);
    return m.hasMatch() ? m.captured(1) : QString();
}

bool NamespaceRig::build(int followers, int delayMs, int jitterMs, int lossPercent)
{
    const QString sw = m_prefix + QStringLiteral("s");
    const QString ms = m_prefix + QStringLiteral("m");
    auto netns = [&](const QString &name) {
        if (!run({QStringLiteral("netns"), QStringLiteral("add"), name}))
            return false;
        // Noted before lo is brought up, so that a failure there still gets the namespace deleted.
        m_namespaces << name;
        return run({QStringLiteral("-n"), name, QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("lo"),
                    QStringLiteral("up")});
    };
    auto ipn = [&](const QString &ns, const QString &line) {
        // Splits at every space: no argument in line may contain one, and a double space would
        // pass an empty argument.
        return run(QStringList{QStringLiteral("-n"), ns} + line.split(QLatin1Char(' ')));
    };
    if (!netns(sw) || !netns(ms))
        return false;
    // The chain runs in order and stops at the first failure: br0 must exist before mlink can join
    // it, and m0 is created straight inside the master's namespace.
    if (!ipn(sw, QStringLiteral("link add name br0 type bridge")) || !ipn(sw, QStringLiteral("link set br0 up"))
        || !ipn(sw, QStringLiteral("link add name mlink type veth peer name m0 netns %1").arg(ms))
        || !ipn(sw, QStringLiteral("link set mlink master br0 up"))
        || !ipn(ms, QStringLiteral("addr add %1/24 dev m0").arg(masterAddress()))
        || !ipn(ms, QStringLiteral("link set m0 up"))) {
        return false;
    }
    const QString masterMac = mac(ms, QStringLiteral("m0"));
    for (int i = 0; i < followers; ++i) {
        const QString fs = m_prefix + QStringLiteral("f%1").arg(i);
        const QString address = QStringLiteral("10.77.0.%1").arg(10 + i);
        // Follower 0's bridge b0 reaches br0 only from a0 to t0, through the switch and the
        // wirefilter. Putting both taps on one bridge would let packets bypass the delay and loss.
        if (!netns(fs)
            || !ipn(sw, QStringLiteral("link add name s%1 type veth peer name f0 netns %2").arg(i).arg(fs))
            || !ipn(sw, QStringLiteral("link add name b%1 type bridge").arg(i))
            || !ipn(sw, QStringLiteral("link set b%1 up").arg(i))
            || !ipn(sw, QStringLiteral("tuntap add dev a%1 mode tap").arg(i))
            || !ipn(sw, QStringLiteral("tuntap add dev t%1 mode tap").arg(i))
            || !ipn(sw, QStringLiteral("link set s%1 master b%1 up").arg(i))
            || !ipn(sw, QStringLiteral("link set a%1 master b%1 up").arg(i))
            || !ipn(sw, QStringLiteral("link set t%1 master br0 up").arg(i))
            || !ipn(fs, QStringLiteral("addr add %1/24 dev f0").arg(address))
            || !ipn(fs, QStringLiteral("link set f0 up"))) {
            return false;
        }
        // Static neighbours: ARP through a lossy link only adds noise.
        const QString followerMac = mac(fs, QStringLiteral("f0"));
        if (!ipn(ms, QStringLiteral("neigh replace %1 lladdr %2 dev m0").arg(address, followerMac))
            || !ipn(fs, QStringLiteral("neigh replace %1 lladdr %2 dev f0").arg(masterAddress(), masterMac))) {
            return false;
        }
        const QString sock = m_dir.filePath(QStringLiteral("vde%1").arg(i));
        const QString pidFile = m_dir.filePath(QStringLiteral("vde%1.pid").arg(i));
        int rc = 0;
        // With --daemon the switch goes on in the background after this command returns. mid(1)
        // drops the leading "ip", which is already given as the program.
        const QString out = runText(QStringLiteral("ip"),
                                    wrapper(sw).mid(1) + QStringList{QStringLiteral("vde_switch"), QStringLiteral("--daemon"),
                                                                     QStringLiteral("--hub"), QStringLiteral("--tap"),
                                                                     QStringLiteral("a%1").arg(i), QStringLiteral("--sock"), sock,
                                                                     QStringLiteral("--pidfile"), pidFile},
                                    20000, &rc);
        if (rc != 0) {
            m_failure = QStringLiteral("vde_switch: ") + out;
            return false;
        }
        // Listed before the wait, so that a switch whose socket never appears is still stopped by
        // the destructor.
        m_switchPidFiles << pidFile;
        if (!waitFor([&] { return QFile::exists(sock); }, 10000)) {
            m_failure = QStringLiteral("vde_switch made no socket");
            return false;
        }
        // wirefilter reads commands from its standard input: QProcess keeps
        // it open (and owns the process).
        auto filter = std::make_unique<QProcess>();
        filter->setProcessChannelMode(QProcess::MergedChannels);
        filter->setStandardOutputFile(m_dir.filePath(QStringLiteral("wirefilter%1.log").arg(i)));
        // A delayMs of 50 and a jitterMs of 10 become "50+10".
        filter->start(QStringLiteral("ip"),
                      wrapper(sw).mid(1) + QStringList{QStringLiteral("wirefilter"), QStringLiteral("-v"),
                                                       sock + QStringLiteral(":tap://t%1").arg(i), QStringLiteral("-d"),
                                                       QStringLiteral("%1+%2").arg(delayMs).arg(jitterMs),
                                                       QStringLiteral("-l"), QString::number(lossPercent)});
        if (!filter->waitForStarted(10000)) {
            m_failure = QStringLiteral("wirefilter did not start");
            return false;
        }
        m_filters.push_back(std::move(filter));
    }
    return true;
}

} // namespace zentara::test
