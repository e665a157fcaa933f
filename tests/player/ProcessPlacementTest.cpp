// A real ZentaraSlave on the two-monitor display that scripts/test provides:
// its windows land where the placement rule puts them.
#include <QProcess>
#include <QRect>
#include <QRegularExpression>
#include <gtest/gtest.h>
#include <optional>

#include "TestSupport.h"

using namespace zentara;

namespace {

// Empty while no window has this title, while it is unmapped, or when xwininfo fails, so a caller
// can poll until the window is up.
std::optional<QRect> windowGeometry(const QString &title)
{
    QProcess xwininfo;
    xwininfo.start(QStringLiteral("xwininfo"), {QStringLiteral("-name"), title});
    if (!xwininfo.waitForFinished(5000) || xwininfo.exitCode() != 0)
        return std::nullopt;
    const QString out = QString::fromLocal8Bit(xwininfo.readAllStandardOutput());
    if (out.contains(QLatin1String("Map State: IsUnMapped")))
        return std::nullopt;
    // Picks a number by its label in the xwininfo text. The optional minus sign admits positions
    // left of or above the origin.
    auto field = [&](const char *name) {
        const QRegularExpression re(QStringLiteral("%1:\\s+(-?\\d+)").arg(QLatin1String(name)));
        return re.match(out).captured(1).toInt();
    };
    return QRect(field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"), field("Height"));
}

} // namespace

TEST(ProcessPlacement, SlaveWindowsLandOnTheirMonitors)
{
    QProcess slave;
    slave.setProcessChannelMode(QProcess::ForwardedChannels);
    slave.start(qEnvironmentVariable("ZENTARA_BIN_DIR") + QStringLiteral("/ZentaraSlave"), {});
    ASSERT_TRUE(slave.waitForStarted(5000));

    std::optional<QRect> player, mirror;
    // Not fatal on a timeout, so that the process is still ended below; the ASSERT after that
    // stops the test before an empty rectangle is read.
    EXPECT_TRUE(test::waitFor([&] {
        player = windowGeometry(QStringLiteral("Zentara Slave - monitor principale"));
        mirror = windowGeometry(QStringLiteral("Zentara - monitor secondario"));
        return player && mirror;
    }, 20000));

    slave.terminate();
    if (!slave.waitForFinished(5000))
        slave.kill();

    ASSERT_TRUE(player && mirror);
    EXPECT_EQ(player->topLeft(), QPoint(197, 107));
    // 1024 is the left edge of the second monitor. The mirror's size is checked too, the player's
    // corner alone.
    EXPECT_EQ(*mirror, QRect(1024, 229, 502, 319));
}
