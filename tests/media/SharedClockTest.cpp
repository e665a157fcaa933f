// The clock a master serves on UDP: its port is the master's alone, and a
// follower hears the clock on it.
#include <arpa/inet.h>
#include <cerrno>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "TestSupport.h"
#include "media/NetClock.h"

using namespace zentara;

namespace {

// Binds a UDP socket as GStreamer's net client clock binds its own (with
// SO_REUSEADDR) to `address`:`port`: 0 when it could, else errno.
int bindAsAClientClockDoes(const char *address, quint16 port)
{
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0)
        return errno;
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    inet_pton(AF_INET, address, &at.sin_addr);
    const int rc = bind(fd, reinterpret_cast<const sockaddr *>(&at), sizeof at) == 0 ? 0 : errno;
    close(fd);
    return rc;
}

} // namespace

// A follower's clock socket on the master's machine that got the master's
// port would send its questions from that port to it: the master answered
// itself without end, and the follower heard nothing. No socket may share it.
TEST(SharedClock, TheServedPortIsTheMastersOnly)
{
    for (const char *served : {"127.0.0.1", ""}) {
        const std::shared_ptr<SharedClock> master = SharedClock::publish(QString::fromLatin1(served), 0);
        const quint16 port = master->servedPort();
        ASSERT_NE(port, 0) << served;
        for (const char *other : {"0.0.0.0", "127.0.0.1"})
            EXPECT_EQ(bindAsAClientClockDoes(other, port), EADDRINUSE) << "served on '" << served << "', bound " << other;
    }
}

// A follower hears the served clock, and reads what the master reads.
TEST(SharedClock, AFollowerHearsTheServedClock)
{
    const std::shared_ptr<SharedClock> master = SharedClock::publish(QStringLiteral("127.0.0.1"), 0);
    const std::shared_ptr<SharedClock> follower = SharedClock::follow(QStringLiteral("127.0.0.1"), master->servedPort());
    ASSERT_TRUE(test::waitFor([&] { return follower->heard().has_value(); }, 10000)) << "no clock heard";
    const ClockTime before = master->now();
    const ClockTime heard = *follower->heard();
    const ClockTime after = master->now();
    // On the loopback within a few milliseconds of the master's own reading.
    EXPECT_GT(heard.count(), (before - std::chrono::milliseconds(5)).count());
    EXPECT_LT(heard.count(), (after + std::chrono::milliseconds(5)).count());
}
