/*
 * Checks the two window-placement rules on plain rectangles, with no window or display. The
 * parameterised cases pin how placeOnMonitor brings a frame onto a monitor, and the last test pins
 * when snapToWorkArea pulls an edge to the work area's border.
 */
#include <gtest/gtest.h>

#include "player/Monitors.h"
#include "player/EdgeSnap.h"

using namespace zentara;

struct PlacementCase {
    const char *name;
    QRect frame;
    QRect monitor;
    QPoint expected;
};

class Placement : public ::testing::TestWithParam<PlacementCase> {};

TEST_P(Placement, MovesWithoutResizing)
{
    const PlacementCase &c = GetParam();
    EXPECT_EQ(placeOnMonitor(c.frame, c.monitor), c.expected) << c.name;
}

// Each axis gets one correction at most: a frame starting before the monitor takes its near edge,
// otherwise one running past the far edge is pushed back. So at width 1500, x = 100 gives 1024 -
// 1500 = -476, but x = -50 gives 0.
INSTANTIATE_TEST_SUITE_P(
    Rule, Placement,
    ::testing::Values(
        PlacementCase{"player already on monitor 0", {197, 107, 502, 319}, {0, 0, 1024, 768}, {197, 107}},
        PlacementCase{"mirror onto monitor 1 at the right", {436, 229, 502, 319}, {1024, 0, 1024, 768}, {1024, 229}},
        PlacementCase{"monitor 1 above and left", {436, 229, 502, 319}, {-1024, -768, 1024, 768}, {-502, -319}},
        PlacementCase{"wider than the monitor, left edge on it", {100, 0, 1500, 300}, {0, 0, 1024, 768}, {-476, 0}},
        PlacementCase{"wider than the monitor, starting left of it", {-50, 0, 1500, 300}, {0, 0, 1024, 768}, {0, 0}},
        PlacementCase{"taller than the monitor, top edge on it", {0, 100, 300, 1000}, {0, 0, 1024, 768}, {0, -232}},
        PlacementCase{"past the bottom right", {900, 700, 502, 319}, {0, 0, 1024, 768}, {522, 449}}),
    [](const auto &info) { return "case" + std::to_string(info.index); });

TEST(EdgeSnap, EdgesWithinTenPixelsSnap)
{
    const QRect work(0, 0, 1024, 740);
    EXPECT_EQ(snapToWorkArea({8, 9, 502, 319}, work), QPoint(0, 0));
    EXPECT_EQ(snapToWorkArea({11, 300, 502, 319}, work), QPoint(11, 300));
    // right and bottom edges
    EXPECT_EQ(snapToWorkArea({515, 415, 502, 319}, work), QPoint(522, 421));
    // An edge already outside snaps back too: 530 + 502 = 1032, 8 past 1024.
    EXPECT_EQ(snapToWorkArea({530, 300, 502, 319}, work), QPoint(522, 300));
}
