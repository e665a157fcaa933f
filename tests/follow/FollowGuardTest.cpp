// Nobody without the key disturbs the show: a master under a flood of idle
// connections or a churn of slow ones still lets a follower in at once; a
// follower that does not read is dropped, not waited for; and forged time
// packets to a follower's clock port leave its picture where it was. All on
// the loopback: the attackers come from addresses of their own in 127/8, as
// from other machines, and every attack is bounded in count and time.
#include <QDateTime>
#include <QProcess>
#include <QRegularExpression>
#include <QTimer>
#include <QUdpSocket>
#include <QtEndian>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "FollowAttack.h"
#include "FollowTestSupport.h"
#include "TestSupport.h"
#include "follow/FollowKey.h"
#include "follow/FollowWire.h"

using namespace zentara;
using namespace zentara::test;

namespace {

constexpr std::int64_t kSecond = 1'000'000'000;
constexpr qint64 kJoinGoalMs = 1000;

class FollowGuard : public ::testing::Test {
protected:
    void SetUp() override
    {
        video = distinctFramesVideo();
        ASSERT_FALSE(video.isEmpty()) << "could not generate the test video";
        port = freePort();
        ASSERT_NE(port, 0);
        master = rig.master(QStringLiteral("m"), port, video);
        ASSERT_TRUE(master->started()) << master->output().toStdString();
        ASSERT_TRUE(waitForFrames(rig.frameLog(QStringLiteral("m")), 1)) << master->output().toStdString();
        key = follow::loadKey(rig.keyFile, false);
    }

    FollowRig rig;
    QString video;
    quint16 port = 0;
    QByteArray key;
    std::unique_ptr<Program> master;
};

} // namespace

// 1000 idle connections from ten other addresses, each reopened as soon as
// the master closes it; then a churn of 50 new slow connections a second;
// then connections from the followers' own address, reopened as fast as the
// master closes them. Peers with the key join within a second all along,
// and a real follower joins and follows.
TEST_F(FollowGuard, NeitherAFloodNorAChurnKeepsAFollowerOut)
{
    raise(master->player());
    ASSERT_TRUE(master->menuPlay());
    struct Case {
        const char *what;
        QStringList from; // the attacker's addresses
        std::function<void(Attack &)> start; // opens the first connections
        std::function<void(Attack &)> every20ms;
    };
    const std::vector<Case> cases = {
        {"a flood of 1000 idle connections", attackerAddresses(10),
         [](Attack &a) {
             for (int i = 0; i < 1000; ++i)
                 a.open(false);
         },
         [](Attack &) {}},
        {"a churn of 50 slow connections a second", attackerAddresses(10), [](Attack &) {},
         [](Attack &a) { a.open(true, 1500); }},
        // From the followers' own address: the master closes the oldest of
        // them as each new one comes in, and they come in as fast as it
        // closes them; a follower's connection is never among those closed.
        {"64 connections from the followers' address, each reopened at once", {QStringLiteral("127.0.0.1")},
         [](Attack &a) {
             for (int i = 0; i < 64; ++i)
                 a.openEager();
         },
         [](Attack &) {}},
    };
    int followerIndex = 0;
    for (const Case &c : cases) {
        Attack attack(port, c.from, 200'000);
        QTimer churn;
        churn.setInterval(20);
        QObject::connect(&churn, &QTimer::timeout, &attack, [&] { c.every20ms(attack); });
        c.start(attack);
        churn.start();
        // The attack under way: its connections reached the master.
        waitFor([&] { return attack.opened() >= 200 || attack.open() >= 40; }, 5000);

        std::vector<qint64> joins;
        for (int i = 0; i < 5; ++i)
            joins.push_back(joinMs(port, key));
        for (qint64 ms : joins) {
            EXPECT_GE(ms, 0) << c.what << ": a peer with the key got no timeline";
            EXPECT_LE(ms, kJoinGoalMs) << c.what << ": joining took " << ms << " ms";
        }
        std::cerr << c.what << ": joins of a peer with the key took";
        for (qint64 ms : joins)
            std::cerr << ' ' << ms;
        std::cerr << " ms; " << attack.opened() << " connections opened by the attacker\n";

        const QString name = QStringLiteral("f%1").arg(followerIndex++);
        auto follower = rig.follower(name, QStringLiteral("127.0.0.1"), port, video);
        ASSERT_TRUE(follower->started()) << follower->output().toStdString();
        EXPECT_TRUE(waitFor([&] { return follower->output().contains(QStringLiteral("following the master")); },
                            kProgramBoundMs))
            << c.what << ": " << follower->output().toStdString();
        const std::int64_t joined = monotonicNow();
        EXPECT_TRUE(waitForPosition(rig.frameLog(name), 0, joined + kSecond)) << c.what << ": it plays";
        churn.stop();
    }
    // Each kind of refusal said once per address, not once per connection.
    const QString out = master->output();
    EXPECT_LE(int(out.count(QStringLiteral("too many connections"))), 11) << out.toStdString();
    EXPECT_LT(int(out.count(QStringLiteral("refused"))), 60) << out.toStdString();
}

// A follower that holds the key but never reads (its receive window tiny)
// is dropped once what the master holds for it, the kernel's send queue
// included, passes the bound; the master goes on.
TEST_F(FollowGuard, AFollowerThatDoesNotReadIsDropped)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    const int small = 1;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to), 0);
    const QByteArray hello = follow::makeFollowerHello(key, QDateTime::currentMSecsSinceEpoch());
    ASSERT_EQ(::write(fd, hello.constData(), hello.size()), hello.size());
    QByteArray masterHello(follow::kHelloSize, 0);
    qsizetype got = 0;
    while (got < masterHello.size()) {
        pollfd p{fd, POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 10000), 1);
        const ssize_t n = ::read(fd, masterHello.data() + got, masterHello.size() - got);
        ASSERT_GT(n, 0);
        got += n;
    }
    const auto nonce = follow::parseHello(masterHello);
    ASSERT_TRUE(nonce);
    follow::Session session(key, follow::Role::Follower, *nonce, hello.mid(follow::kMagicSize, follow::kNonceSize));
    const QByteArray join = session.seal(follow::MessageType::Join, {});
    ASSERT_EQ(::write(fd, join.constData(), join.size()), join.size());
    ASSERT_TRUE(waitFor([&] { return master->output().contains(QStringLiteral("joined")); }, 10000));

    // Play and pause over and over: every change is a timeline the peer
    // does not read.
    focus(master->player());
    EXPECT_TRUE(waitFor([&] {
        pressKeys({QStringLiteral("space")});
        return master->output().contains(QStringLiteral("dropped: does not keep up"));
    }, 120000)) << master->output().toStdString();
    ::close(fd);
    // The master still answers its menu.
    raise(master->player());
    EXPECT_TRUE(master->menuPause());
}

namespace {

// The UDP ports of a process's sockets, from ss.
std::vector<quint16> udpPortsOf(qint64 pid)
{
    QProcess ss;
    ss.start(QStringLiteral("ss"), {QStringLiteral("-Hunap")});
    ss.waitForFinished(10000);
    std::vector<quint16> ports;
    const QRegularExpression line(QStringLiteral(R"(^\S+\s+\d+\s+\d+\s+\S+:(\d+)\s+.*pid=%1,)").arg(pid));
    for (const QString &l : QString::fromLocal8Bit(ss.readAllStandardOutput()).split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch m = line.match(l);
        if (m.hasMatch())
            ports.push_back(quint16(m.captured(1).toUInt()));
    }
    return ports;
}

} // namespace

// The answers of a time provider `ahead` of the master's clock, to every
// UDP port of the follower, 100 a second for `duration`: the follower and
// the master share this machine's monotonic clock, so the forgery knows the
// instants the follower asked at. Returns when it began and ended.
std::pair<std::int64_t, std::int64_t> forgeClock(const std::vector<quint16> &ports, std::int64_t ahead,
                                                 std::int64_t duration)
{
    QUdpSocket forger;
    const std::int64_t from = monotonicNow();
    int sent = 0;
    waitFor([&] {
        const std::int64_t now = monotonicNow();
        char packet[16];
        qToBigEndian<quint64>(quint64(now - 200'000), packet);
        qToBigEndian<quint64>(quint64(now + ahead), packet + 8);
        for (quint16 p : ports)
            forger.writeDatagram(packet, sizeof packet, QHostAddress::LocalHost, p);
        ++sent;
        return now > from + duration || sent > 1000;
    }, 10000);
    return {from, monotonicNow()};
}

// Forged time packets to a follower's clock port say the master's clock is
// two seconds ahead: the follower refuses the clock it hears, says so once,
// keeps showing the master's frames at the master's instants, and takes the
// clock again once the forgery stops.
TEST_F(FollowGuard, AForgedClockIsRefused)
{
    auto follower = rig.follower(QStringLiteral("f"), QStringLiteral("127.0.0.1"), port, video);
    ASSERT_TRUE(follower->started()) << follower->output().toStdString();
    ASSERT_TRUE(waitFor([&] { return follower->output().contains(QStringLiteral("following the master")); },
                        kProgramBoundMs));
    raise(master->player());
    const std::int64_t played = monotonicNow();
    ASSERT_TRUE(master->menuPlay());
    ASSERT_TRUE(waitForPosition(rig.frameLog(QStringLiteral("f")), 0, played + 2 * kSecond));

    const std::vector<quint16> ports = udpPortsOf(follower->pid());
    ASSERT_FALSE(ports.empty()) << "the follower's clock socket";
    const auto [forgeFrom, forgeUntil] = forgeClock(ports, 2 * kSecond, 3 * kSecond);

    // Over the forgery and the seconds after it the follower showed the
    // master's frames when the master did.
    const std::int64_t until = forgeUntil + 3 * kSecond;
    ASSERT_TRUE(waitFor([&] { return monotonicNow() > until + kSecond / 2; }, 30000));
    const Skew during = lastSectionSkew(rig.frameLog(QStringLiteral("m")), rig.frameLog(QStringLiteral("f")),
                                        forgeFrom, forgeUntil, played);
    const Skew after = lastSectionSkew(rig.frameLog(QStringLiteral("m")), rig.frameLog(QStringLiteral("f")),
                                       forgeUntil + kSecond, until, played);
    std::cerr << "forged clock: during it median " << during.medianMs << " ms, worst " << during.worstMs
              << " ms; a second after it median " << after.medianMs << " ms, worst " << after.worstMs << " ms\n";
    for (const Skew *s : {&during, &after}) {
        EXPECT_GE(s->frames, 40u) << follower->output().toStdString();
        EXPECT_LT(s->medianMs, 10) << follower->output().toStdString();
        EXPECT_LE(s->framesBeyond(80), 2u) << "worst " << s->worstMs << " ms\n" << follower->output().toStdString();
    }
    const QString out = follower->output();
    EXPECT_EQ(int(out.count(QStringLiteral("refusing the clock"))), 1) << out.toStdString();
    // The clock heard on UDP comes back to the master's by itself; the
    // follower then takes it again.
    EXPECT_TRUE(waitFor([&] { return follower->output().contains(QStringLiteral("agrees with its timeline again")); },
                        30000))
        << follower->output().toStdString();
    std::cerr << "the heard clock was taken again " << (monotonicNow() - forgeUntil) / 1'000'000
              << " ms or less after the forgery stopped\n";
}

// A heard clock that runs away by less than the check allows, as
// GStreamer's client clock now and then does for a second or two behind a
// jittery link (here forged: 30 ms ahead for two seconds), does not carry
// the picture along: the graphs' clock moves by at most 2 ms a second.
TEST_F(FollowGuard, AHeardClockThatRunsAwayBrieflyMovesNoPicture)
{
    auto follower = rig.follower(QStringLiteral("f"), QStringLiteral("127.0.0.1"), port, video);
    ASSERT_TRUE(follower->started()) << follower->output().toStdString();
    ASSERT_TRUE(waitFor([&] { return follower->output().contains(QStringLiteral("following the master")); },
                        kProgramBoundMs));
    raise(master->player());
    const std::int64_t played = monotonicNow();
    ASSERT_TRUE(master->menuPlay());
    ASSERT_TRUE(waitForPosition(rig.frameLog(QStringLiteral("f")), 0, played + 2 * kSecond));

    const std::vector<quint16> ports = udpPortsOf(follower->pid());
    ASSERT_FALSE(ports.empty()) << "the follower's clock socket";
    const auto [forgeFrom, forgeUntil] = forgeClock(ports, 30'000'000, 2 * kSecond);
    // Over the run-away and the second after it (a forgery can keep the
    // heard clock off for longer; the graphs' clock then follows it slowly).
    const std::int64_t until = forgeUntil + kSecond;
    ASSERT_TRUE(waitFor([&] { return monotonicNow() > until + kSecond / 2; }, 30000));
    const Skew s = lastSectionSkew(rig.frameLog(QStringLiteral("m")), rig.frameLog(QStringLiteral("f")), forgeFrom,
                                   until, played);
    std::cerr << "a heard clock 30 ms ahead for 2 s: median " << s.medianMs << " ms, worst " << s.worstMs
              << " ms, " << s.framesBeyond(10) << " frames beyond 10 ms\n";
    EXPECT_GE(s.frames, 50u) << follower->output().toStdString();
    // Moved at most 2 ms a second meanwhile.
    EXPECT_LE(s.framesBeyond(10), 2u) << "worst " << s.worstMs << " ms\n" << follower->output().toStdString();
}
