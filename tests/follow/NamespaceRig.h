#pragma once
// "Machines" for the follow tests: network namespaces on this machine. The
// master's namespace is linked straight to a bridge (the network); each
// follower's link runs through a VDE hub and a wirefilter that delays both
// directions (delay ± jitter) and drops a share of the packets:
//   follower ns: f<i>  <->  s<i> + a<i> on bridge b<i>  (switch ns)
//   vde_switch --hub --tap a<i>  <->  wirefilter  <->  tap t<i> on br0
// Needs root, iproute2, vde-switch and vde-wirefilter; available() says
// why not otherwise.
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>
#include <vector>

namespace zentara::test {

class NamespaceRig {
public:
    NamespaceRig(int followers, int delayMs, int jitterMs, int lossPercent);
    ~NamespaceRig();

    // Empty when the rig is up; otherwise why it could not be built.
    const QString &failure() const { return m_failure; }

    QString masterAddress() const { return QStringLiteral("10.77.0.1"); }
    // The command that runs a program in the master's or a follower's namespace.
    QStringList masterWrapper() const { return wrapper(m_prefix + QStringLiteral("m")); }
    QStringList followerWrapper(int i) const { return wrapper(m_prefix + QStringLiteral("f%1").arg(i)); }

private:
    static QStringList wrapper(const QString &ns);
    bool run(const QStringList &args);       // ip ARGS
    bool build(int followers, int delayMs, int jitterMs, int lossPercent);
    QString mac(const QString &ns, const QString &dev) const;

    QString m_prefix;     // namespace names start with it (unique per test run)
    QStringList m_namespaces;
    QTemporaryDir m_dir;  // VDE sockets, pid files, logs
    std::vector<std::unique_ptr<QProcess>> m_filters; // the wirefilters
    QStringList m_switchPidFiles;
    QString m_failure;
};

} // namespace zentara::test
