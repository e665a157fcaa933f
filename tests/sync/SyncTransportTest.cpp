// The socket transport on real Unix sockets: one message per connection,
// results, broken senders, the endpoint's ownership and its directory rules.
#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QLocalServer>
#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <atomic>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include "SyncTestSupport.h"
#include "TestSupport.h"
#include "sync/SyncEndpoint.h"
#include "sync/SyncFormat.h"
#include "sync/SyncServer.h"

using namespace zentara;
using namespace zentara::test;

namespace {

// A receiver on the GUI thread that records what it handled.
class RecordingServer {
public:
    // Handling only stores the message and gives back the fixed result, so a test can tell by the
    // answer which receiver took its message. The handler captures this, so the object has to stay
    // where it was built.
    explicit RecordingServer(std::int32_t result = 9)
        : server([this, result](const SyncMessage &m) {
              handled.push_back(m);
              return result;
          })
    {
    }
    // Declared before the server, so it is destroyed after it and the handler never writes to a
    // dead vector.
    std::vector<SyncMessage> handled;
    SyncServer server;
};

// The announced size is independent of the bytes a test then sends, which is how cut short and
// oversize messages are made. Mind the order: the kind comes first here, while the encoded struct
// starts with wParam.
QByteArray header(std::uint32_t dwData, std::uint32_t cbData, std::int32_t wParam = 5)
{
    return encodeHeader({wParam, dwData, cbData});
}

// A socket file left behind by a receiver that is gone.
void leaveStaleSocket(const QString &path)
{
    // The copied name carries no terminating zero; the zeroed address supplies it.
    const QByteArray name = QFile::encodeName(path);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, name.constData(), static_cast<std::size_t>(name.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    // Binding is what creates the file. Closing a Unix socket does not unlink it, so the path
    // still exists afterwards but a connect to it is refused.
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(fd, 1), 0);
    ::close(fd); // the file stays, nobody accepts
}

} // namespace

// Each test gets a fixture of its own, and with it a runtime directory object whose paths the raw
// sockets and the file checks use.
class SyncTransport : public ::testing::Test {
protected:
    RuntimeDir runtime;
};

TEST_F(SyncTransport, DeliversTheMessageAndReturnsTheResult)
{
    // A negative result shows that the sign survives the way back.
    RecordingServer r(-3);
    ASSERT_TRUE(r.server.listen());
    // 3145745 bytes: the odd 17 keeps the end off any round block size.
    QByteArray payload(3 * 1024 * 1024 + 17, '\0');
    // The first term repeats every 256 bytes, so the second adds one per 4096 bytes to tell blocks
    // apart: byte 0 is 0 and byte 4096 is 1. A block lost, doubled or swapped then breaks the
    // comparison.
    for (qsizetype k = 0; k < payload.size(); ++k)
        payload[k] = static_cast<char>(k * 7 + k / 4096);

    AsyncSend send(-123456, 0x102, payload);
    ASSERT_TRUE(send.wait());
    EXPECT_EQ(send.result().outcome, SyncSendResult::Outcome::Answered);
    EXPECT_EQ(send.result().result, -3);
    ASSERT_EQ(r.handled.size(), 1u);
    EXPECT_EQ(r.handled[0].wParam, -123456);
    EXPECT_EQ(r.handled[0].dwData, 0x102u);
    // Compared inside EXPECT_TRUE because a failing EXPECT_EQ would print both payloads of 3 MiB.
    EXPECT_TRUE(r.handled[0].payload == payload);
}

TEST_F(SyncTransport, CreatesItsDirectoryAndSocketForItsUserOnly)
{
    RecordingServer r;
    ASSERT_TRUE(r.server.listen());
    EXPECT_EQ(r.server.socketPath(), runtime.socketPath());
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(runtime.syncDir()).constData(), &st), 0);
    // The mask drops the file type bits; what remains must be exactly read, write and search for
    // the owner.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(QFile::encodeName(runtime.socketPath()).constData(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    // Only the bits of group and others are checked here; the owner's own bits are left open.
    EXPECT_EQ(st.st_mode & 077, 0u) << "no access for group or others";
}

TEST_F(SyncTransport, WithoutAReceiverNothingIsSent)
{
    // Called directly on the test's thread: with nobody to answer, the call returns without the
    // event loop having to run.
    EXPECT_EQ(sendSyncMessage(1, 2, "x").outcome, SyncSendResult::Outcome::NoReceiver) << "no directory";
    {
        RecordingServer r;
        ASSERT_TRUE(r.server.listen());
    } // gone: the directory stays, the socket goes
    EXPECT_FALSE(QFileInfo::exists(runtime.socketPath()));
    EXPECT_EQ(sendSyncMessage(1, 2, "x").outcome, SyncSendResult::Outcome::NoReceiver) << "no socket";
    // The third cause looks like a live endpoint on disk, and only the attempt to connect shows
    // that nobody is there.
    leaveStaleSocket(runtime.socketPath());
    EXPECT_EQ(sendSyncMessage(1, 2, "x").outcome, SyncSendResult::Outcome::NoReceiver) << "nobody accepting";
}

TEST_F(SyncTransport, MessagesAreHandledOneAtATimeInArrivalOrder)
{
    // The first handler runs a nested event loop, as an error box does; the
    // second message completes meanwhile and must wait for its turn.
    QStringList events;
    // Created inside the first handler but waited for after it, so it has to live outside both.
    std::unique_ptr<AsyncSend> second;
    SyncServer server([&](const SyncMessage &m) {
        const QString id = QString::fromLatin1(m.payload);
        events << QStringLiteral("enter ") + id;
        if (id == QLatin1String("first")) {
            second = std::make_unique<AsyncSend>(2, 0, QByteArray("second"));
            QEventLoop loop;
            // The 300 ms give the second message time to arrive while the first handler is still
            // on the stack. A receiver that dispatched from the nested loop would log "enter
            // second" before "leave first".
            QTimer::singleShot(300, &loop, &QEventLoop::quit);
            loop.exec();
        }
        events << QStringLiteral("leave ") + id;
        // The count at return tells the order as well: in turn, first returns 2 and second 4.
        // Nested, second would return 3 and first 4.
        return static_cast<std::int32_t>(events.size());
    });
    ASSERT_TRUE(server.listen());
    AsyncSend first(1, 0, QByteArray("first"));
    ASSERT_TRUE(first.wait());
    // The pointer is still null if the first handler never ran, so it is tested before use.
    ASSERT_TRUE(second && second->wait());
    EXPECT_EQ(events, QStringList({"enter first", "leave first", "enter second", "leave second"}));
    EXPECT_EQ(first.result().result, 2);
    EXPECT_EQ(second->result().result, 4);
}

// One row of the table: the name becomes the test's suffix, and the bytes are all the sender ever
// writes.
struct BrokenSenderCase {
    const char *name;
    QByteArray bytes; // written, then the connection is closed
};

class SyncBrokenSender : public SyncTransport, public ::testing::WithParamInterface<BrokenSenderCase> {};

TEST_P(SyncBrokenSender, IsDroppedUnhandledAndOthersAreStillServed)
{
    RecordingServer r(11);
    ASSERT_TRUE(r.server.listen());
    const int fd = rawConnect(runtime.socketPath());
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(rawWrite(fd, GetParam().bytes));
    ::shutdown(fd, SHUT_WR);
    // Only the writing side was shut down, so a result would still arrive here; an empty read
    // means the receiver closed without giving one.
    EXPECT_EQ(rawReadUntilClosed(fd), QByteArray()) << "closed without a result";
    closeFd(fd);
    EXPECT_TRUE(r.handled.empty());
    // A proper message afterwards shows that the receiver still works, and the single entry in
    // handled that the broken one was not handled late either.
    EXPECT_EQ(sendAndWait(cdkString, "ok"), 11);
    ASSERT_EQ(r.handled.size(), 1u);
    EXPECT_EQ(r.handled[0].payload, QByteArray("ok"));
}

// A header is 12 bytes, three 32-bit numbers. The rows end before it, 7 bytes into it, and 30
// bytes into a payload of 71; the last one announces a single byte more than the largest payload
// allowed.
INSTANTIATE_TEST_SUITE_P(
    Table, SyncBrokenSender,
    ::testing::Values(BrokenSenderCase{"nothing", QByteArray()},
                      BrokenSenderCase{"header_cut_short", header(2, 71).left(7)},
                      BrokenSenderCase{"payload_cut_short", header(2, 71) + QByteArray(30, 'p')},
                      BrokenSenderCase{"oversize", header(1, kMaxSyncPayload + 1) + QByteArray(100, 'p')}),
    [](const ::testing::TestParamInfo<BrokenSenderCase> &info) { return std::string(info.param.name); });

TEST_F(SyncTransport, ACompleteMessageIsHandledEvenWhenTheSenderShutsDownAtOnce)
{
    RecordingServer r;
    ASSERT_TRUE(r.server.listen());
    const int fd = rawConnect(runtime.socketPath());
    // The explicit length keeps the zero byte in the payload; built from the literal alone it
    // would be two bytes long, and the announced 3 would not be met.
    ASSERT_TRUE(rawWrite(fd, header(cdkString, 3, -9) + QByteArray("ab\0", 3)));
    ::shutdown(fd, SHUT_WR);
    // What was read is ignored: this test asks only that the message is handled, not that the
    // result gets back.
    rawReadUntilClosed(fd);
    closeFd(fd);
    ASSERT_TRUE(waitFor([&] { return r.handled.size() == 1; }));
    EXPECT_EQ(r.handled[0].wParam, -9);
    EXPECT_EQ(r.handled[0].payload, QByteArray("ab\0", 3));
}

TEST_F(SyncTransport, OversizeIsRefusedAtTheHeader)
{
    // The receiver does not wait for 64 MiB to arrive: it closes at once.
    RecordingServer r;
    ASSERT_TRUE(r.server.listen());
    const int fd = rawConnect(runtime.socketPath());
    // The largest size the field can hold; read as a signed number it would be -1 and pass a check
    // against an upper bound. No shutdown follows, so the end of the stream is not what makes the
    // receiver close.
    ASSERT_TRUE(rawWrite(fd, header(1, 0xFFFFFFFFu)));
    EXPECT_EQ(rawReadUntilClosed(fd), QByteArray());
    closeFd(fd);
    EXPECT_TRUE(r.handled.empty());
}

TEST_F(SyncTransport, AStalledSenderIsClosedWhileOthersAreServed)
{
    RecordingServer r(4);
    // Short enough for the test to wait out, and set before listening so that it holds from the
    // first connection.
    r.server.setStallTimeout(500);
    ASSERT_TRUE(r.server.listen());
    const int stalled = rawConnect(runtime.socketPath());
    // 10 of 71 bytes: a valid start that never completes.
    ASSERT_TRUE(rawWrite(stalled, header(2, 71) + QByteArray(10, 'p')));
    // Served while the stalled one is still open.
    EXPECT_EQ(sendAndWait(cdkString, "meanwhile"), 4);
    EXPECT_EQ(r.handled.size(), 1u);
    EXPECT_EQ(rawReadUntilClosed(stalled), QByteArray()) << "closed by the receiver, no result";
    closeFd(stalled);
    // Checked again after the close: the partial payload must not be handed over when its
    // connection ends.
    EXPECT_EQ(r.handled.size(), 1u);
}

// A crowd of idle connections far beyond the cap, held open: the ones that
// have sent nothing make room in turn, so a sync behind them is answered
// while they are all still held (none of them stalls out: the stall bound is
// longer than the test's wait).
TEST_F(SyncTransport, ASyncBehindACrowdOfIdleConnectionsIsAnsweredWhileTheyAreHeld)
{
    raiseOpenFileLimit(); // 1100 held here and up to the cap in the receiver
    RecordingServer r(6);
    // Ten minutes in milliseconds, so connections that close during the test were closed to make
    // room and not for stalling.
    r.server.setStallTimeout(600000);
    ASSERT_TRUE(r.server.listen());
    std::vector<int> crowd;
    for (int i = 0; i < 1100; ++i) {
        const int fd = rawConnect(runtime.socketPath());
        ASSERT_GE(fd, 0) << "connection " << i;
        crowd.push_back(fd);
    }
    // Connected after the whole crowd, so it too needs idle ones to give way before it is served.
    const int busy = rawConnect(runtime.socketPath());
    ASSERT_TRUE(rawWrite(busy, header(2, 71) + QByteArray(10, 'p'))); // a message under way is not idle
    EXPECT_EQ(sendAndWait(cdkString, "behind the crowd"), 6);
    ASSERT_EQ(r.handled.size(), 1u);
    EXPECT_LE(r.server.connectionCount(), SyncServer::kMaxConnections) << "served up to the cap, no further";
    // The oldest connection of the crowd is the one checked.
    EXPECT_EQ(rawReadUntilClosed(crowd.front()), QByteArray()) << "an idle one made room: closed, no result";
    // With the 10 bytes sent before, this completes the announced 71.
    ASSERT_TRUE(rawWrite(busy, QByteArray(61, 'p')));
    // Four bytes are the 32-bit result.
    EXPECT_EQ(rawReadUntilClosed(busy).size(), 4) << "the message under way kept its place and is answered";
    for (int fd : crowd)
        closeFd(fd);
    closeFd(busy);
}

TEST_F(SyncTransport, PayloadsBeyondTheHeldBoundWaitUnreadAndAreServedInTurn)
{
    // One picture of 921600 bytes fits into the bound of 1048576, two need 1843200 and do not, so
    // pictures can only be held one at a time.
    constexpr std::size_t kBound = 1024 * 1024;
    constexpr qsizetype kPicture = 900 * 1024;
    RecordingServer r(6);
    r.server.setMaxHeldPayload(kBound);
    r.server.setStallTimeout(1500);
    ASSERT_TRUE(r.server.listen());
    // A sender that announces a picture, sends part of it and holds on: its
    // bytes are set aside until it is closed for stalling.
    const int holder = rawConnect(runtime.socketPath());
    ASSERT_TRUE(rawWrite(holder, header(cdkImage, kPicture) + QByteArray(100 * 1024, 'h')));
    // The whole announced size counts as held, although only 102400 of its bytes were sent.
    // Waiting for this makes sure the holder has its place before the other two senders start.
    ASSERT_TRUE(waitFor([&] { return r.server.heldPayload() == std::size_t(kPicture); }));

    // Two more pictures: no room for either; they wait, unread and not timed
    // out, longer than the stall timeout, and are then served one by one.
    AsyncSend a(1, cdkImage, QByteArray(kPicture, 'a'));
    AsyncSend b(2, cdkImage, QByteArray(kPicture, 'b'));
    // Sampled each time the condition is polled, so it is the highest value seen between events.
    std::size_t most = 0;
    ASSERT_TRUE(waitFor(
        [&] {
            most = std::max(most, r.server.heldPayload());
            return a.finished() && b.finished();
        },
        30000));
    EXPECT_LE(most, kBound);
    EXPECT_EQ(a.result().outcome, SyncSendResult::Outcome::Answered);
    EXPECT_EQ(b.result().outcome, SyncSendResult::Outcome::Answered);
    ASSERT_EQ(r.handled.size(), 2u);
    // Which of the two came first is not asserted; wParam tells which fill byte to expect.
    for (const SyncMessage &m : r.handled)
        EXPECT_EQ(m.payload, QByteArray(kPicture, m.wParam == 1 ? 'a' : 'b'));
    EXPECT_EQ(rawReadUntilClosed(holder), QByteArray()) << "the holder was closed, unanswered";
    closeFd(holder);
    // Both the answered payloads and the one cut off by the stall must give their share back, or
    // later senders would wait for room that never comes.
    EXPECT_EQ(r.server.heldPayload(), 0u);
}

TEST_F(SyncTransport, TheSenderReturnsZeroWhenTheReceiverGoesAwayFirst)
{
    // A receiver that reads the message and dies before answering.
    ASSERT_TRUE(QDir().mkpath(runtime.syncDir()));
    ::chmod(QFile::encodeName(runtime.syncDir()).constData(), 0700);
    // The directory was set to 0700 because the sender refuses one open to others and would then
    // never reach this listener.
    const QByteArray name = QFile::encodeName(runtime.socketPath());
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, name.constData(), static_cast<std::size_t>(name.size()));
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    // On a thread of its own, since accept and recv block while the test waits for the sender.
    std::thread dying([listener] {
        const int c = ::accept(listener, nullptr, nullptr);
        // Header and payload in full, so the sender gets its whole message out and is left waiting
        // for the result.
        char buffer[12 + 71];
        std::size_t got = 0;
        // A stream may deliver the message in pieces; zero or a negative count ends the loop
        // early.
        while (got < sizeof buffer) {
            const ssize_t n = ::recv(c, buffer + got, sizeof buffer - got, 0);
            if (n <= 0)
                break;
            got += static_cast<std::size_t>(n);
        }
        ::close(c);
    });
    AsyncSend send(1, cdkRecord, QByteArray(71, 'r'));
    EXPECT_TRUE(send.wait());
    // Joined before the listener is closed, so that accept never works on a closed descriptor.
    dying.join();
    ::close(listener);
    // Closed, not NoReceiver: the message went out, but no result came back.
    EXPECT_EQ(send.result().outcome, SyncSendResult::Outcome::Closed);
    EXPECT_EQ(send.result().result, 0);
}

TEST_F(SyncTransport, ASecondReceiverLeavesTheEndpointToTheLiveOne)
{
    RecordingServer first(1);
    ASSERT_TRUE(first.server.listen());
    {
        RecordingServer second(2);
        // The refused receiver must neither replace the socket nor, when destroyed, remove it; the
        // sends inside and after this block check both.
        EXPECT_FALSE(second.server.listen());
        EXPECT_EQ(sendAndWait(cdkString, "a"), 1) << "the first one still receives";
    } // the second one going away takes nothing with it
    EXPECT_EQ(sendAndWait(cdkString, "b"), 1);
    EXPECT_EQ(first.handled.size(), 2u);
}

TEST_F(SyncTransport, AReceiverThatNeverUsedTheLockStillCounts)
{
    // Something else listening at the path, not holding the lock file.
    QLocalServer other;
    ASSERT_TRUE(QDir().mkpath(runtime.syncDir()));
    // Owner-only, so that listening fails because of the live socket and not because of the
    // directory's mode.
    QFile::setPermissions(runtime.syncDir(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    ASSERT_TRUE(other.listen(runtime.socketPath()));
    RecordingServer r;
    EXPECT_FALSE(r.server.listen());
    // Taking the path for a stale one would have removed the other receiver's socket.
    EXPECT_TRUE(QFileInfo::exists(runtime.socketPath()));
}

TEST_F(SyncTransport, AStaleSocketIsTakenOver)
{
    ASSERT_TRUE(QDir().mkpath(runtime.syncDir()));
    QFile::setPermissions(runtime.syncDir(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // Binding fails on a path that already exists, so listening can succeed only if the leftover
    // is removed first.
    leaveStaleSocket(runtime.socketPath());
    RecordingServer r(6);
    ASSERT_TRUE(r.server.listen());
    EXPECT_EQ(sendAndWait(cdkRecord, QByteArray(71, '\0')), 6);
}

struct DirectoryCase {
    const char *name;
    // Gets a directory that is in order and makes exactly one thing wrong with it.
    std::function<bool(const QString &dir)> spoil; // false: cannot be made here
};

class SyncRefusedDirectory : public SyncTransport, public ::testing::WithParamInterface<DirectoryCase> {};

TEST_P(SyncRefusedDirectory, IsNeitherListenedNorSentTo)
{
    // Starts from a directory that would be accepted, so that the refusal is due to the spoiling
    // alone.
    ASSERT_TRUE(QDir().mkpath(runtime.syncDir()));
    ::chmod(QFile::encodeName(runtime.syncDir()).constData(), 0700);
    if (!GetParam().spoil(runtime.syncDir()))
        GTEST_SKIP() << "needs root to give the directory away";

    RecordingServer r;
    EXPECT_FALSE(r.server.listen());
    EXPECT_FALSE(r.server.isListening());
    EXPECT_FALSE(QFileInfo::exists(runtime.socketPath()));

    // A socket someone else put there is not used either.
    QLocalServer planted;
    QFile::remove(runtime.socketPath());
    // Where the directory was replaced by a plain file no socket can be planted, and only the
    // refusal is checked. A symbolic link to a directory counts as a directory here.
    if (QFileInfo(runtime.syncDir()).isDir() && planted.listen(runtime.socketPath())) {
        EXPECT_EQ(sendSyncMessage(1, cdkRecord, QByteArray(71, '\0')).outcome, SyncSendResult::Outcome::Refused);
        // The planted server learns of a connection only through the event loop; without this the
        // next check would pass even if the sender had connected.
        QCoreApplication::processEvents();
        EXPECT_FALSE(planted.hasPendingConnections());
    } else {
        EXPECT_EQ(sendSyncMessage(1, cdkRecord, QByteArray(71, '\0')).outcome, SyncSendResult::Outcome::Refused);
    }
}

// Mode 0740 adds a single group bit to the owner's rights, and that is already enough to be
// refused.
INSTANTIATE_TEST_SUITE_P(
    Table, SyncRefusedDirectory,
    ::testing::Values(
        DirectoryCase{"open_to_others",
                      [](const QString &d) { return ::chmod(QFile::encodeName(d).constData(), 0777) == 0; }},
        DirectoryCase{"group_readable",
                      [](const QString &d) { return ::chmod(QFile::encodeName(d).constData(), 0740) == 0; }},
        DirectoryCase{"owned_by_another_user",
                      [](const QString &d) {
                          // Only root may give a directory away. Its mode stays 0700, so the owner
                          // is all that is wrong.
                          return ::geteuid() == 0 && ::chown(QFile::encodeName(d).constData(), 65534, 65534) == 0;
                      }},
        DirectoryCase{"symbolic_link",
                      [](const QString &d) {
                          const QString target = d + QStringLiteral("-elsewhere");
                          // The real directory keeps its owner and mode under the new name; only
                          // the link in its place is at fault.
                          return QDir().rename(d, target) && QFile::link(target, d);
                      }},
        DirectoryCase{"plain_file",
                      [](const QString &d) {
                          // The directory has to go first, as a file cannot be created under its
                          // name; opening for writing then creates an empty one.
                          QDir(d).removeRecursively();
                          QFile f(d);
                          return f.open(QIODevice::WriteOnly);
                      }}),
    [](const ::testing::TestParamInfo<DirectoryCase> &info) { return std::string(info.param.name); });
