// A real ZentaraSlave under resource pressure from other programs of the same
// user, over its real socket: more connections than it serves at once, no
// descriptors left to accept with, a string message as large as the channel
// allows, more messages than its log keeps; and a real ZentaraMaster whose
// sync a receiver takes and then drops.
#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QRegularExpression>
#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

#include "ProgramDriver.h"
#include "SyncTestSupport.h"
#include "TestSupport.h"
#include "sync/SyncEnvelope.h"
#include "sync/SyncFormat.h"
#include "sync/SyncServer.h"
#include "sync/TReceiverMainForm.h"

using namespace zentara;
using namespace zentara::test;

namespace {

int openDescriptors(qint64 pid)
{
    return static_cast<int>(QDir(QStringLiteral("/proc/%1/fd").arg(pid)).entryList(QDir::NoDotAndDotDot).size());
}

// "Max open files" of /proc/PID/limits: soft and hard.
std::pair<QString, QString> openFilesLimit(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/limits").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("Max open files")) {
            const QStringList f = QString::fromLatin1(line.mid(14)).simplified().split(QLatin1Char(' '));
            return {f.value(0), f.value(1)};
        }
    return {};
}

// VmRSS of the process, in KiB.
qint64 residentKiB(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("VmRSS:\\s+(\\d+) kB")).match(QString::fromLatin1(f.readAll()));
    return m.hasMatch() ? m.captured(1).toLongLong() : -1;
}

// Connections that send nothing and hold on, as a stuck or hostile program
// would; closed when this goes.
class HeldConnections {
public:
    HeldConnections(const QString &path, int n)
    {
        for (int i = 0; i < n; ++i) {
            const int fd = rawConnect(path);
            if (fd < 0)
                break;
            m_fds.push_back(fd);
        }
    }
    ~HeldConnections() { release(); }
    int size() const { return static_cast<int>(m_fds.size()); }
    void release()
    {
        for (int fd : m_fds)
            closeFd(fd);
        m_fds.clear();
    }

private:
    std::vector<int> m_fds;
};

// Runs `f` with this process's soft limit of open files lowered to `soft`
// (what a program started meanwhile inherits), then puts it back.
template<class F>
void withSoftOpenFileLimit(rlim_t soft, F f)
{
    rlimit saved {};
    ::getrlimit(RLIMIT_NOFILE, &saved);
    rlimit lowered = saved;
    lowered.rlim_cur = std::min(soft, saved.rlim_max);
    ::setrlimit(RLIMIT_NOFILE, &lowered);
    f();
    ::setrlimit(RLIMIT_NOFILE, &saved);
}

} // namespace

class SlaveUnderPressure : public ::testing::Test {
protected:
    void startSlave()
    {
        // Started with a soft limit far below the connection cap, as a
        // desktop session may start it: it raises the limit itself.
        withSoftOpenFileLimit(128, [&] { slave = std::make_unique<Program>(QStringLiteral("ZentaraSlave")); });
        ASSERT_TRUE(slave->started()) << slave->output().toStdString();
        ASSERT_TRUE(waitFor([&] { return QFileInfo::exists(runtime.socketPath()); })) << "the receiver listens";
    }

    RuntimeDir runtime; // the programs inherit it: their own endpoint directory
    std::unique_ptr<Program> slave;
};

TEST_F(SlaveUnderPressure, MoreConnectionsThanItServesAndASyncIsStillAnswered)
{
    startSlave();
    const auto [soft, hard] = openFilesLimit(slave->pid());
    EXPECT_EQ(soft, hard) << "the slave raised its soft limit of open files to the hard one";
    const int before = openDescriptors(slave->pid());

    // Idle connections beyond the cap: the slave serves kMaxConnections of
    // them, the rest wait in the backlog, and the sync waits behind them
    // until idle ones make room for the ones waiting (each one that has sent
    // nothing for a moment is closed for the next).
    HeldConnections idle(runtime.socketPath(), SyncServer::kMaxConnections + 60);
    ASSERT_EQ(idle.size(), SyncServer::kMaxConnections + 60);
    ASSERT_TRUE(waitFor([&] { return slave->output().contains(QLatin1String("the most served at once")); }, 30000))
        << slave->output().toStdString();
    EXPECT_LE(openDescriptors(slave->pid()), before + SyncServer::kMaxConnections + 8) << "no more than the cap";

    AsyncSend sync(1234, 3, QByteArray());
    ASSERT_TRUE(sync.wait(120000)) << "the sync is answered once idle connections made room";
    EXPECT_EQ(sync.result().outcome, SyncSendResult::Outcome::Answered);
    EXPECT_EQ(sync.result().result, 1) << "its one log line; the idle connections logged nothing";
    EXPECT_TRUE(QFileInfo::exists(runtime.socketPath()));
    EXPECT_EQ(slave->output().count(QLatin1String("the most served at once")), 1) << "said once";
    EXPECT_TRUE(slave->running());
}

TEST_F(SlaveUnderPressure, OutOfDescriptorsItKeepsItsEndpointAndServesAgain)
{
    startSlave();
    // Once its start-up has opened all it keeps open (its buses, its audio
    // probe, its plug-ins): the count has not moved for a second.
    int open = openDescriptors(slave->pid());
    QElapsedTimer steady;
    steady.start();
    ASSERT_TRUE(waitFor([&] {
        const int now = openDescriptors(slave->pid());
        if (now != open) {
            open = now;
            steady.restart();
        }
        return steady.elapsed() >= 1000;
    }, 60000)) << "the slave's descriptors settle";
    // No room to raise: a hard limit just above what it has open. The
    // accepts that fail with EMFILE must not cost it its endpoint.
    const rlimit tight {static_cast<rlim_t>(open + 12), static_cast<rlim_t>(open + 12)};
    ASSERT_EQ(::prlimit(static_cast<pid_t>(slave->pid()), RLIMIT_NOFILE, &tight, nullptr), 0) << std::strerror(errno);

    HeldConnections idle(runtime.socketPath(), 60);
    ASSERT_TRUE(waitFor([&] { return slave->output().contains(QLatin1String("cannot accept a sync connection")); },
                        30000))
        << slave->output().toStdString();
    EXPECT_TRUE(QFileInfo::exists(runtime.socketPath())) << "the socket file stays";
    idle.release();
    // The released connections still fill the listen queue until the slave,
    // retrying its accepts, has taken and closed them; till then a connect is
    // refused (to a sender: no receiver). Once it has drained, it serves.
    SyncSendResult first;
    EXPECT_TRUE(waitFor([&] {
        AsyncSend sync(1234, 3, QByteArray());
        if (!sync.wait(60000))
            return false;
        first = sync.result();
        return first.outcome != SyncSendResult::Outcome::NoReceiver;
    }, 60000)) << "the listen queue drains";
    EXPECT_EQ(first.outcome, SyncSendResult::Outcome::Answered);
    EXPECT_EQ(first.result, 1);

    for (int round = 2; round <= 4; ++round) {
        AsyncSend sync(1234, 3, QByteArray());
        ASSERT_TRUE(sync.wait(60000)) << "round " << round;
        EXPECT_EQ(sync.result().outcome, SyncSendResult::Outcome::Answered) << "round " << round;
        EXPECT_EQ(sync.result().result, round);
    }
    EXPECT_EQ(slave->output().count(QLatin1String("cannot accept a sync connection")), 1) << "said once";
}

TEST_F(SlaveUnderPressure, AHugeStringOfLineBreaksAddsABoundedPieceAndTheCountGoesOnPastTheKeptLines)
{
    startSlave();
    ASSERT_TRUE(slave->openVideo(distinctFramesVideo(), false)) << slave->output().toStdString();
    const qint64 rssBefore = residentKiB(slave->pid());

    // 64 MiB of CR LF, the most the channel takes, and a message sent while
    // it is on its way: both answered. The string adds its first line and
    // the line of its text cut to kTextMaxLines lines; the other message,
    // which may complete first, one line.
    QByteArray lineBreaks(kMaxSyncPayload, '\n');
    for (qsizetype i = 0; i < lineBreaks.size(); i += 2)
        lineBreaks[i] = '\r';
    AsyncSend huge(7, cdkString, lineBreaks);
    AsyncSend behind(8, 3, QByteArray());
    ASSERT_TRUE(huge.wait(120000));
    ASSERT_TRUE(behind.wait(120000));
    const std::int32_t hugeLines = 1 + TReceiverMainForm::kTextMaxLines;
    const bool behindFirst = behind.result().result < huge.result().result;
    EXPECT_EQ(huge.result().result, hugeLines + (behindFirst ? 1 : 0));
    EXPECT_EQ(behind.result().result, behindFirst ? 1 : hugeLines + 1);
    EXPECT_LT(residentKiB(slave->pid()) - rssBefore, 64 * 1024) << "the 64 MiB payload is not kept";

    // More lines than the log keeps: the count goes on as if it kept them.
    // (The slave is another process: this thread may wait in the send.)
    std::int32_t expected = hugeLines + 1;
    for (qsizetype i = 0; i < TReceiverMainForm::kLogKeptLines + 50; ++i) {
        ++expected;
        ASSERT_EQ(sendSyncMessage(1, 3, QByteArray()).result, expected);
    }
    const QByteArray record =
        serialiseRecord(makeRecord({QStringLiteral("Hello Receiver"), 1973, 46000.0, 10'000'000}));
    EXPECT_EQ(sendSyncMessage(1, cdkRecord, record).result, expected + 5);
    EXPECT_FALSE(slave->output().contains(QLatin1String("zentara.player: error:"))) << slave->output().toStdString();
}

TEST(MasterAgainstARefusingReceiver, ItsSendSaysSoOnTheLog)
{
    RuntimeDir runtime;
    ASSERT_TRUE(QDir().mkpath(runtime.syncDir()));
    QFile::setPermissions(runtime.syncDir(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // A receiver that takes every connection and closes it unanswered.
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const QByteArray path = QFile::encodeName(runtime.socketPath());
    std::memcpy(address.sun_path, path.constData(), static_cast<std::size_t>(path.size()));
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 16), 0);

    Program master(QStringLiteral("ZentaraMaster"));
    ASSERT_TRUE(master.started());
    ASSERT_TRUE(master.openVideo(distinctFramesVideo(), false)) << master.output().toStdString();
    // "Sincronizza slave": 272, 8, 105 x 25 in Panel1, the bottom 36 pixels
    // of the 502 x 319 player window.
    clickAt(master.player(), 272 + 52, 319 - 36 + 8 + 12);
    EXPECT_TRUE(waitFor([&] {
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0)
            ::close(fd);
        return master.output().contains(QLatin1String("zentara.sync: sync not answered"));
    }, 30000)) << master.output().toStdString();
    EXPECT_TRUE(master.menuOpens(15000)) << "the master goes on";
    ::close(listener);
}
