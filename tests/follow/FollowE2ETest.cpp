// A real master publishing and real followers following it, on one X
// display and the loopback: played, paused (every mirror shows the master's
// frame), seeked, a new file, the master killed and started again; and the
// key: a follower with another key, tampered and replayed frames, garbage
// and a flood of connections are refused while the others go on.
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTcpServer>
#include <QTcpSocket>
#include <gtest/gtest.h>

#include "FollowTestSupport.h"
#include "TestSupport.h"
#include "follow/FollowKey.h"
#include "follow/FollowWire.h"

using namespace zentara;
using namespace zentara::test;

namespace {

constexpr int kFollowers = 3;
constexpr std::int64_t kSecond = 1'000'000'000;
// Goals are in scripts/bench; these bounds only catch a follower that is not
// locked at all (a frame is 40 ms), generous for a busy machine. A process of
// a loaded machine may get a frame out late once or twice (seen: one frame
// 131 ms late, the rest within 17 ms); a follower off its lock is off for
// many frames.
constexpr double kMedianBoundMs = 10;
constexpr double kWorstBoundMs = 80;
constexpr std::size_t kLateFramesAllowed = 2;

// DSTrackBar1: 16, 8, 150 x 25 in Panel1, the bottom 36 pixels of the
// 502 x 319 player window. A left click on its groove moves a page.
void clickSeekBar(const Program &p, int x)
{
    raise(p.player());
    clickAt(p.player(), 16 + x, 319 - 36 + 8 + 12);
}

int count(const QString &text, const QString &what)
{
    return int(text.count(what));
}

class FollowE2E : public ::testing::Test {
protected:
    void SetUp() override
    {
        video = distinctFramesVideo();
        ASSERT_FALSE(video.isEmpty()) << "could not generate the test video";
        port = freePort();
        ASSERT_NE(port, 0);
    }

    void startFollowers()
    {
        for (int i = 0; i < kFollowers; ++i) {
            followers.push_back(rig.follower(QStringLiteral("f%1").arg(i), QStringLiteral("127.0.0.1"), port, video));
            ASSERT_TRUE(followers.back()->started()) << followers.back()->output().toStdString();
            ASSERT_TRUE(waitForFrames(rig.frameLog(QStringLiteral("f%1").arg(i)), 1)) << "follower " << i << " opened";
        }
    }

    // Every follower shows its frames at the master's instants, over the
    // master's frames from `settle` after `since` for about two seconds.
    void expectLocked(const char *when, std::int64_t since)
    {
        const std::int64_t from = since + 2 * kSecond;
        const std::int64_t until = from + 2 * kSecond;
        ASSERT_TRUE(waitFor([&] { return monotonicNow() > until + kSecond / 2; }, 30000));
        for (int i = 0; i < int(followers.size()); ++i) {
            const Skew s = lastSectionSkew(rig.frameLog(QStringLiteral("m")), rig.frameLog(QStringLiteral("f%1").arg(i)),
                                           from, until, since);
            EXPECT_GE(s.frames, 20u) << when << ": follower " << i << " showed the master's frames\n"
                                     << followers[i]->output().toStdString();
            EXPECT_LT(s.medianMs, kMedianBoundMs) << when << ": follower " << i;
            EXPECT_LE(s.framesBeyond(kWorstBoundMs), kLateFramesAllowed)
                << when << ": follower " << i << ", worst " << s.worstMs << " ms\n"
                << followers[i]->output().toStdString();
        }
    }

    // Keeps the two pictures of a failed comparison next to the test video.
    static std::string keep(const QImage &masterFrame, const QImage &shown, int i)
    {
        const QString dir = e2eMediaDir();
        masterFrame.save(QStringLiteral("%1/master.png").arg(dir));
        shown.save(QStringLiteral("%1/follower%2.png").arg(dir).arg(i));
        return " (pictures in " + dir.toStdString() + ")\n";
    }

    // Every follower's mirror comes to show exactly the master's frame.
    void expectSameFrame(const char *when)
    {
        const QImage masterFrame = settledMirror(master->mirror());
        ASSERT_FALSE(masterFrame.isNull());
        for (int i = 0; i < int(followers.size()); ++i) {
            QImage shown;
            EXPECT_TRUE(waitFor([&] {
                raise(followers[i]->mirror());
                shown = grabWindow(followers[i]->mirror());
                return differingPixels(shown, masterFrame) == 0;
            }, 15000)) << when << ": follower " << i << " shows another frame ("
                       << differingPixels(shown, masterFrame) << " pixels differ)" << keep(masterFrame, shown, i)
                       << followers[i]->output().toStdString();
        }
    }

    FollowRig rig;
    QString video;
    quint16 port = 0;
    std::unique_ptr<Program> master;
    std::vector<std::unique_ptr<Program>> followers;
};

} // namespace

TEST_F(FollowE2E, FollowersStayOnTheMastersTimeline)
{
    master = rig.master(QStringLiteral("m"), port, video);
    ASSERT_TRUE(master->started()) << master->output().toStdString();
    ASSERT_TRUE(waitForFrames(rig.frameLog(QStringLiteral("m")), 1)) << master->output().toStdString();
    // The master made the key: 32 random bytes in hex, for its owner only.
    ASSERT_TRUE(QFileInfo::exists(rig.keyFile));
    EXPECT_EQ(QFileInfo(rig.keyFile).permissions() & 0x0077, 0) << "group and others cannot read the key";
    EXPECT_EQ(follow::loadKey(rig.keyFile, false).size(), 32);
    startFollowers();

    // Play.
    raise(master->player());
    std::int64_t t = monotonicNow();
    ASSERT_TRUE(master->menuPlay());
    expectLocked("playing", t);

    // Pause: every mirror shows the master's frame; then a seek while paused.
    raise(master->player());
    ASSERT_TRUE(master->menuPause());
    expectSameFrame("paused");
    clickSeekBar(*master, 146);
    expectSameFrame("seeked while paused");

    // Play on, then seek back while playing.
    raise(master->player());
    t = monotonicNow();
    ASSERT_TRUE(master->menuPlay());
    expectLocked("playing after the pause", t);
    t = monotonicNow();
    clickSeekBar(*master, 3);
    expectLocked("seeked while playing", t);

    // The master goes: the followers play on and say so once; it comes back
    // (with the file opened anew) and they follow it again.
    master->kill();
    for (int i = 0; i < kFollowers; ++i) {
        const QString log = rig.frameLog(QStringLiteral("f%1").arg(i));
        const std::int64_t killed = monotonicNow();
        EXPECT_TRUE(waitForPosition(log, 0, killed + 2 * kSecond)) << "follower " << i << " plays on alone";
        EXPECT_TRUE(waitFor([&] { return followers[i]->output().contains(QStringLiteral("lost the master")); }))
            << followers[i]->output().toStdString();
    }
    master = rig.master(QStringLiteral("m"), port, video);
    ASSERT_TRUE(master->started()) << master->output().toStdString();
    ASSERT_TRUE(waitForFrames(rig.frameLog(QStringLiteral("m")), 2));
    expectSameFrame("the master back, stopped at the start");
    raise(master->player());
    t = monotonicNow();
    ASSERT_TRUE(master->menuPlay());
    expectLocked("the master back and playing", t);
    for (int i = 0; i < kFollowers; ++i) {
        const QString out = followers[i]->output();
        EXPECT_EQ(count(out, QStringLiteral("lost the master")), 1) << out.toStdString();
        EXPECT_GE(count(out, QStringLiteral("following the master again")), 1) << out.toStdString();
    }

    // A new file in the master (a copy: same length, another name), opened
    // and played through the menu; the followers keep theirs.
    const QString copy = rig.dir.filePath(QStringLiteral("second.webm"));
    ASSERT_TRUE(QFile::copy(video, copy));
    raise(master->player());
    t = monotonicNow();
    ASSERT_TRUE(master->openVideo(copy, true)) << master->output().toStdString();
    ASSERT_TRUE(waitForFrames(rig.frameLog(QStringLiteral("m")), 3));
    expectLocked("a new file", t);
}

// The master's media ends: a follower with the same file ends on the same
// last frame; one whose file is shorter goes to its end once the master is
// past it, and says so once.
TEST_F(FollowE2E, TheEndAndAShorterFile)
{
    const QString clip = samplePath(QStringLiteral("video_only.webm"));       // 3 s
    const QString shorter = samplePath(QStringLiteral("short_500ms.webm"));   // 0.5 s
    master = rig.master(QStringLiteral("m"), port, clip);
    ASSERT_TRUE(master->started()) << master->output().toStdString();
    ASSERT_TRUE(waitForFrames(rig.frameLog(QStringLiteral("m")), 1));
    auto same = rig.follower(QStringLiteral("same"), QStringLiteral("127.0.0.1"), port, clip);
    auto shortOne = rig.follower(QStringLiteral("short"), QStringLiteral("127.0.0.1"), port, shorter);
    ASSERT_TRUE(same->started() && shortOne->started());
    ASSERT_TRUE(waitForFrames(rig.frameLog(QStringLiteral("same")), 1));
    ASSERT_TRUE(waitForFrames(rig.frameLog(QStringLiteral("short")), 1));

    raise(master->player());
    ASSERT_TRUE(master->menuPlay());
    // The last frame of the 3 s clip starts at 2.9667 s (30 frames per second).
    const std::int64_t lastFrame = 2'966'666'666;
    ASSERT_TRUE(waitForPosition(rig.frameLog(QStringLiteral("m")), lastFrame, 0, 30000));
    ASSERT_TRUE(waitForPosition(rig.frameLog(QStringLiteral("same")), lastFrame, 0, 30000));
    const Skew s = lastSectionSkew(rig.frameLog(QStringLiteral("m")), rig.frameLog(QStringLiteral("same")), 0);
    const FrameSections m = readFrameLog(rig.frameLog(QStringLiteral("m")));
    const FrameSections f = readFrameLog(rig.frameLog(QStringLiteral("same")));
    EXPECT_EQ(m.back().rbegin()->first, f.back().rbegin()->first) << "both end on the same frame";
    EXPECT_LT(std::abs(m.back().rbegin()->second - f.back().rbegin()->second) / 1e6, kWorstBoundMs)
        << "at the same moment";
    EXPECT_GT(s.frames, 10u);

    EXPECT_TRUE(waitFor([&] { return shortOne->output().contains(QStringLiteral("shorter")); }, 15000))
        << shortOne->output().toStdString();
    // Its picture is its own last frame, and stays.
    const QImage end = settledMirror(shortOne->mirror());
    EXPECT_FALSE(end.isNull());
    EXPECT_EQ(count(shortOne->output(), QStringLiteral("shorter")), 1) << shortOne->output().toStdString();

    // One that joins after the end shows the master's last frame.
    followers.push_back(rig.follower(QStringLiteral("late"), QStringLiteral("127.0.0.1"), port, clip));
    ASSERT_TRUE(followers.back()->started());
    expectSameFrame("joined after the end");
}

namespace {

// A client that speaks the control channel itself, with the real key or not.
struct RawPeer {
    QTcpSocket socket;
    QByteArray in;

    bool open(quint16 port)
    {
        socket.connectToHost(QStringLiteral("127.0.0.1"), port);
        return socket.waitForConnected(10000);
    }
    // The master's hello (its nonce), once it came: the master answers
    // what a peer says first.
    std::optional<QByteArray> masterNonce()
    {
        waitFor([&] {
            in += socket.readAll();
            return in.size() >= follow::kHelloSize || socket.state() != QAbstractSocket::ConnectedState;
        });
        if (in.size() < follow::kHelloSize)
            return std::nullopt;
        const auto nonce = follow::parseHello(in.left(follow::kHelloSize));
        in.remove(0, follow::kHelloSize);
        return nonce;
    }
    bool closedByMaster(int timeoutMs = 10000)
    {
        return waitFor([&] {
            socket.readAll();
            return socket.state() == QAbstractSocket::UnconnectedState;
        }, timeoutMs);
    }
};

} // namespace

// Only holders of the key get the timeline; whatever else comes is refused
// and logged once, and a follower already in step stays so.
TEST_F(FollowE2E, OnlyHoldersOfTheKeyGetIn)
{
    master = rig.master(QStringLiteral("m"), port, video);
    ASSERT_TRUE(master->started()) << master->output().toStdString();
    ASSERT_TRUE(waitForFrames(rig.frameLog(QStringLiteral("m")), 1));
    followers.push_back(rig.follower(QStringLiteral("f0"), QStringLiteral("127.0.0.1"), port, video));
    ASSERT_TRUE(followers.back()->started());
    raise(master->player());
    const std::int64_t t = monotonicNow();
    ASSERT_TRUE(master->menuPlay());
    const QByteArray key = follow::loadKey(rig.keyFile, false);

    // A follower program with another key: never follows, is refused.
    const QString otherKey = rig.dir.filePath(QStringLiteral("other.key"));
    follow::loadKey(otherKey, true);
    auto intruder = rig.follower(QStringLiteral("intruder"), QStringLiteral("127.0.0.1"), port, video, otherKey);
    ASSERT_TRUE(intruder->started());

    // The real key, spoken by hand: hello, join, and the timeline comes.
    auto followerHello = [&] { return follow::makeFollowerHello(key, QDateTime::currentMSecsSinceEpoch()); };
    auto nonceOf = [](const QByteArray &hello) { return hello.mid(follow::kMagicSize, follow::kNonceSize); };
    RawPeer good;
    ASSERT_TRUE(good.open(port));
    const QByteArray hello = followerHello();
    good.socket.write(hello);
    const auto nonce = good.masterNonce();
    ASSERT_TRUE(nonce);
    follow::Session session(key, follow::Role::Follower, *nonce, nonceOf(hello));
    const QByteArray join = session.seal(follow::MessageType::Join, {});
    good.socket.write(join);
    follow::Session::Message message;
    ASSERT_TRUE(waitFor([&] {
        good.in += good.socket.readAll();
        QString why;
        return session.take(good.in, message, why) == follow::Session::Result::Message;
    })) << "a peer with the key gets the timeline";
    EXPECT_EQ(message.type, follow::MessageType::Timeline);

    // The same hello or join replayed on a new connection, a join with one
    // byte changed, an older release's hello, garbage: each closed by the
    // master. `first` is what a peer says first; `then`, when there is
    // one, is what it says once the master's hello came.
    struct Attempt {
        const char *what;
        std::function<QByteArray()> first;
        std::function<QByteArray(const QByteArray &hello, const QByteArray &masterNonce)> then;
    };
    auto joinWith = [&](const QByteArray &body, bool altered) {
        return [&key, &nonceOf, body, altered](const QByteArray &h, const QByteArray &n) {
            follow::Session s(key, follow::Role::Follower, n, nonceOf(h));
            QByteArray j = s.seal(follow::MessageType::Join, body);
            if (altered)
                j[13] = char(j[13] ^ 0x01);
            return j;
        };
    };
    const std::vector<Attempt> attempts = {
        {"a replayed hello", [&] { return hello; }, nullptr},
        {"a join replayed from another connection", followerHello,
         [&](const QByteArray &, const QByteArray &) { return join; }},
        {"an altered join", followerHello, joinWith(QByteArray("x"), true)},
        // Joins with the key, but not empty: a join has no body.
        {"a join with a body of 1 byte", followerHello, joinWith(QByteArray("x"), false)},
        {"a join with a body of 467 bytes", followerHello, joinWith(QByteArray(467, 'x'), false)},
        {"an older release's hello", [] { return QByteArray("ZNTRFOL1") + QByteArray(16, 'n'); }, nullptr},
        {"garbage", [] { return QByteArray(300, 'G'); }, nullptr},
        {"an HTTP request", [] { return QByteArray("GET / HTTP/1.1\r\nHost: x\r\n\r\n"); }, nullptr},
    };
    for (const Attempt &a : attempts) {
        for (int repeat = 0; repeat < 3; ++repeat) {
            RawPeer peer;
            ASSERT_TRUE(peer.open(port)) << a.what;
            const QByteArray first = a.first();
            peer.socket.write(first);
            if (a.then) {
                const auto n = peer.masterNonce();
                ASSERT_TRUE(n) << a.what;
                peer.socket.write(a.then(first, *n));
            }
            EXPECT_TRUE(peer.closedByMaster()) << a.what;
        }
    }

    // A flood of connections that say nothing: the ones beyond the bound are
    // closed at once, the rest when their time is up.
    std::vector<std::unique_ptr<QTcpSocket>> flood;
    for (int i = 0; i < 100; ++i) {
        flood.push_back(std::make_unique<QTcpSocket>());
        flood.back()->connectToHost(QStringLiteral("127.0.0.1"), port);
    }
    EXPECT_TRUE(waitFor([&] {
        return std::all_of(flood.begin(), flood.end(),
                           [](const auto &s) { s->readAll(); return s->state() == QAbstractSocket::UnconnectedState; });
    }, 30000)) << "every silent connection is closed";

    // The follower in step all along, the master still answering its menu.
    expectLocked("through the attacks", t);
    EXPECT_EQ(good.socket.state(), QAbstractSocket::ConnectedState) << "the peer with the key is still served";
    raise(master->player());
    EXPECT_TRUE(master->menuPause());

    // Nothing got the intruder in; each kind of refusal was logged once.
    EXPECT_FALSE(intruder->output().contains(QStringLiteral("following the master"))) << intruder->output().toStdString();
    const QString out = master->output();
    EXPECT_EQ(count(out, QStringLiteral("a wrong key")), 1) << out.toStdString();
    EXPECT_EQ(count(out, QStringLiteral("not a follower's hello")), 1) << out.toStdString();
    EXPECT_EQ(count(out, QStringLiteral("a replayed hello")), 1) << out.toStdString();
    EXPECT_EQ(count(out, QStringLiteral("a follower of an older release")), 1) << out.toStdString();
    EXPECT_EQ(count(out, QStringLiteral("too many connections")), 1) << out.toStdString();
    EXPECT_EQ(count(out, QStringLiteral("no proof of the key in time")), 1) << out.toStdString();
    EXPECT_EQ(count(out, QStringLiteral("joined")), 2) << "the follower and the peer with the key";
    EXPECT_EQ(count(out, QStringLiteral("more than a hello and a join")) + count(out, QStringLiteral("an unexpected message")), 1)
        << "joins with a body refused\n" << out.toStdString();
}

// A slave started without --follow follows from its menu's last item,
// "Segui master...", once given the master's address.
TEST_F(FollowE2E, TheMenuStartsFollowing)
{
    master = rig.master(QStringLiteral("m"), port, video);
    ASSERT_TRUE(master->started()) << master->output().toStdString();
    ASSERT_TRUE(waitForFrames(rig.frameLog(QStringLiteral("m")), 1));
    auto slave = std::make_unique<Program>(QStringLiteral("ZentaraSlave"),
                                           QStringList{QStringLiteral("--key-file"), rig.keyFile, video},
                                           rig.environment(QStringLiteral("f0")));
    ASSERT_TRUE(slave->started()) << slave->output().toStdString();
    ASSERT_TRUE(slave->answerOpenBoxes(false)) << slave->output().toStdString(); // not following yet
    ASSERT_TRUE(waitForFrames(rig.frameLog(QStringLiteral("f0")), 1));
    EXPECT_FALSE(slave->output().contains(QStringLiteral("following")));

    raise(slave->player());
    std::set<XWindow> before = visibleWindows(slave->pid());
    clickAt(slave->player(), 250, 140, 3);
    const XWindow menu = waitForNewWindow(slave->pid(), before, QStringLiteral(".*"));
    ASSERT_NE(menu, 0u) << "the context menu opens";
    // The seventh item: Apri Video, Riproduzione, Conta monitor del pc,
    // About Zentara, Esci, Schermo intero, then ours (separators are
    // skipped).
    const QString down = QStringLiteral("Down");
    before = visibleWindows(slave->pid());
    pressKeys({down, down, down, down, down, down, down, QStringLiteral("Return")});
    const XWindow dialog = waitForNewWindow(slave->pid(), before, QStringLiteral("^Zentara$"));
    ASSERT_NE(dialog, 0u) << "the address dialog opens";
    focus(dialog);
    typeText(QStringLiteral("127.0.0.1:%1").arg(port));
    pressKeys({QStringLiteral("Return")});
    EXPECT_TRUE(waitFor([&] { return slave->output().contains(QStringLiteral("following the master")); }, 15000))
        << slave->output().toStdString();

    followers.push_back(std::move(slave));
    raise(master->player());
    const std::int64_t t = monotonicNow();
    ASSERT_TRUE(master->menuPlay());
    expectLocked("following from the menu", t);
}

// A follower started while the master plays joins its timeline with one
// seek and is locked from then on.
TEST_F(FollowE2E, ALateFollowerJoinsInOneSeek)
{
    master = rig.master(QStringLiteral("m"), port, video);
    ASSERT_TRUE(master->started()) << master->output().toStdString();
    ASSERT_TRUE(waitForFrames(rig.frameLog(QStringLiteral("m")), 1));
    raise(master->player());
    ASSERT_TRUE(master->menuPlay());
    ASSERT_TRUE(waitForPosition(rig.frameLog(QStringLiteral("m")), 3 * kSecond, 0));

    followers.push_back(rig.follower(QStringLiteral("f0"), QStringLiteral("127.0.0.1"), port, video));
    ASSERT_TRUE(followers.back()->started());
    ASSERT_TRUE(waitForFrames(rig.frameLog(QStringLiteral("f0")), 1));
    const std::int64_t joined = monotonicNow();
    expectLocked("joined late", joined);
    EXPECT_FALSE(followers.back()->output().contains(QStringLiteral("locking again")))
        << followers.back()->output().toStdString();
}

namespace {

// Passes TCP connections on to the master's port and nothing else: the way
// to the master as a firewall that lets the control channel through but
// not the clock's UDP leaves it.
class TcpOnlyWay : public QObject {
public:
    TcpOnlyWay(quint16 listenOn, quint16 to) : m_to(to)
    {
        m_server.listen(QHostAddress::LocalHost, listenOn);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *in = m_server.nextPendingConnection()) {
                auto *out = new QTcpSocket(in);
                connect(in, &QTcpSocket::readyRead, out, [in, out] { out->write(in->readAll()); });
                connect(out, &QTcpSocket::readyRead, in, [in, out] { in->write(out->readAll()); });
                connect(out, &QTcpSocket::disconnected, in, &QTcpSocket::disconnectFromHost);
                out->connectToHost(QHostAddress::LocalHost, m_to);
            }
        });
    }
    bool listening() const { return m_server.isListening(); }

private:
    QTcpServer m_server;
    quint16 m_to;
};

} // namespace

// A follower that gets the master's timeline but hears no clock (its UDP
// is blocked on the way) shows its first frame while the master plays, and
// says once why.
TEST_F(FollowE2E, AFollowerThatHearsNoClockSaysSo)
{
    master = rig.master(QStringLiteral("m"), port, video);
    ASSERT_TRUE(master->started()) << master->output().toStdString();
    ASSERT_TRUE(waitForFrames(rig.frameLog(QStringLiteral("m")), 1));
    raise(master->player());
    ASSERT_TRUE(master->menuPlay());
    const quint16 tcpOnly = freePort();
    TcpOnlyWay way(tcpOnly, port);
    ASSERT_TRUE(way.listening());

    followers.push_back(rig.follower(QStringLiteral("f0"), QStringLiteral("127.0.0.1"), tcpOnly, video));
    ASSERT_TRUE(followers.back()->started());
    Program &f = *followers.back();
    ASSERT_TRUE(waitFor([&] { return f.output().contains(QStringLiteral("following the master")); }, kProgramBoundMs))
        << f.output().toStdString();
    const QString said = QStringLiteral("still waiting for the master's clock after 5 s: nothing heard from "
                                        "127.0.0.1:%1 (UDP)")
                             .arg(tcpOnly);
    EXPECT_TRUE(waitFor([&] { return f.output().contains(said); }, 30000)) << f.output().toStdString();
    // Once, however long it waits.
    const std::int64_t until = monotonicNow() + 2 * kSecond;
    waitFor([&] { return monotonicNow() > until; }, 10000);
    EXPECT_EQ(count(f.output(), QStringLiteral("still waiting")), 1) << f.output().toStdString();
    const FrameSections shown = readFrameLog(rig.frameLog(QStringLiteral("f0")));
    ASSERT_FALSE(shown.empty());
    EXPECT_LE(shown.back().size(), 1u) << "only its first frame, since it cannot play in step";
}
