// The wall's options as the programs read them: what each accepted command
// line asks of the mirrors, each refused one's reason, and the checks that
// need the monitors; then which monitor shows which tile.
#include <gtest/gtest.h>

#include <QCommandLineParser>
#include <ostream>

#include "wall/WallMonitors.h"
#include "wall/WallOptions.h"

namespace zentara::wall {
namespace {

// Gives the reason for refusal, empty when accepted, whether the parser itself or the reading of
// the values refused.
QString read(const QStringList &arguments, WallOptions &options)
{
    QCommandLineParser parser;
    addOptions(parser);
    // The parser skips the first entry as the program's name, so one is put in front. parse()
    // reports an error where process() would end the test program.
    if (!parser.parse(QStringList{QStringLiteral("ZentaraSlave")} + arguments))
        return parser.errorText();
    return readOptions(parser, options);
}

TEST(WallOptions, NoneGivenLeavesTheMirrorAsItWas)
{
    WallOptions o;
    EXPECT_EQ(read({}, o), QString());
    EXPECT_FALSE(o.changesMirror());
    // Without a wall there is still one tile, the whole of a 1x1 layout, so callers need no
    // special case.
    EXPECT_EQ(o.tiles(), QList<QPoint>{QPoint(0, 0)});
    EXPECT_EQ(o.layout.columns, 1);
    EXPECT_EQ(o.layout.rows, 1);
}

TEST(WallOptions, AcceptedOnesSayTheLayoutTheTilesAndTheTurn)
{
    WallOptions o;
    // All options at once, with the columns and the horizontal value first in each pair.
    ASSERT_EQ(read({"--wall", "3x2", "--tile", "2,1", "--bezel", "40,30", "--wall-aspect", "fit", "--rotate", "270",
                    "--wall-monitors", "4"},
                   o),
              QString());
    EXPECT_TRUE(o.wall);
    EXPECT_EQ(o.layout.columns, 3);
    EXPECT_EQ(o.layout.rows, 2);
    EXPECT_EQ(o.layout.bezelH, 40);
    EXPECT_EQ(o.layout.bezelV, 30);
    EXPECT_EQ(o.layout.aspect, WallLayout::Aspect::Fit);
    // 270 degrees is a turn to the left, as 90 further down is one to the right.
    EXPECT_EQ(o.rotation, Rotation::Left);
    EXPECT_EQ(o.tiles(), QList<QPoint>{QPoint(2, 1)});
    EXPECT_EQ(o.monitors, QList<int>{4});

    // Read into the same object on purpose: the single tile and the fit of the line before must
    // not linger. A capital X separates the sides as well.
    ASSERT_EQ(read({"--wall", "2X2"}, o), QString());
    // Row by row from the top left, the column running fastest.
    EXPECT_EQ(o.tiles(), (QList<QPoint>{{0, 0}, {1, 0}, {0, 1}, {1, 1}}));
    EXPECT_EQ(o.layout.aspect, WallLayout::Aspect::Fill);

    ASSERT_EQ(read({"--rotate", "90"}, o), QString()); // a turned mirror, no wall
    EXPECT_TRUE(o.changesMirror());
    // The wall of the previous line is gone too.
    EXPECT_FALSE(o.wall);
    EXPECT_EQ(o.rotation, Rotation::Right);
}

struct Refused {
    const char *name;
    QStringList arguments;
    // A part of the reason that must appear in it, not the whole text.
    const char *says;
};

// gtest prints a parameter through this; without it a failure would show the struct's raw bytes.
std::ostream &operator<<(std::ostream &out, const Refused &r)
{
    return out << r.name;
}

class RefusedOptions : public ::testing::TestWithParam<Refused> {};

TEST_P(RefusedOptions, SayWhyInOneLine)
{
    WallOptions o;
    const QString reason = read(GetParam().arguments, o);
    EXPECT_TRUE(reason.contains(QLatin1String(GetParam().says))) << reason.toStdString();
    // The programs print the reason as one line, so it must not contain a break.
    EXPECT_FALSE(reason.contains(QLatin1Char('\n')));
}

// Sides run from 1 to 64, so 0 and 65 are the nearest wrong ones. Tiles count from 0, so column 2
// is the first one outside a wall of two. Values that start with a minus sign still reach the
// option's own check and get its reason.
INSTANTIATE_TEST_SUITE_P(
    Table, RefusedOptions,
    ::testing::Values(
        Refused{"no columns", {"--wall", "0x3"}, "--wall: \"0x3\" is not COLUMNSxROWS, each 1 to 64"},
        Refused{"no rows", {"--wall", "3x0"}, "is not COLUMNSxROWS"},
        Refused{"a signed side", {"--wall", "-2x2"}, "is not COLUMNSxROWS"},
        Refused{"one side only", {"--wall", "4"}, "is not COLUMNSxROWS"},
        Refused{"too wide", {"--wall", "65x1"}, "is not COLUMNSxROWS"},
        Refused{"a column past the wall", {"--wall", "2x1", "--tile", "2,0"},
                "--tile: \"2,0\" is outside the 2x1 wall (columns 0 to 1, rows 0 to 0)"},
        Refused{"a row past the wall", {"--wall", "2x2", "--tile", "0,2"}, "is outside the 2x2 wall"},
        Refused{"a tile that is no pair", {"--wall", "2x2", "--tile", "1"}, "--tile: \"1\" is not COL,ROW"},
        Refused{"a negative tile", {"--wall", "2x2", "--tile", "-1,0"}, "is not COL,ROW"},
        Refused{"a tile without a wall", {"--tile", "0,0"}, "--tile needs --wall"},
        Refused{"a bezel without a wall", {"--bezel", "10,10"}, "--bezel needs --wall"},
        Refused{"an aspect without a wall", {"--wall-aspect", "fit"}, "--wall-aspect needs --wall"},
        Refused{"monitors without a wall", {"--wall-monitors", "1"}, "--wall-monitors needs --wall"},
        Refused{"a negative bezel", {"--wall", "2x1", "--bezel", "-5,0"}, "--bezel: \"-5,0\" is not H,V in pixels"},
        Refused{"a bezel of one number", {"--wall", "2x1", "--bezel", "5"}, "is not H,V"},
        Refused{"an aspect of neither", {"--wall", "2x1", "--wall-aspect", "stretch"},
                "--wall-aspect: \"stretch\" is neither fill nor fit"},
        Refused{"a turn of 45", {"--rotate", "45"}, "--rotate: \"45\" is not 90, 180 or 270"},
        Refused{"a monitor twice", {"--wall", "2x1", "--wall-monitors", "1,1"}, "names monitor 1 twice"},
        Refused{"too few monitors named", {"--wall", "3x1", "--wall-monitors", "1,2"},
                "names 2 monitors for 3 tiles"},
        Refused{"a monitor that is no number", {"--wall", "2x1", "--tile", "0,0", "--wall-monitors", "left"},
                "is not a list of monitor numbers"}));

// Monitor 0 and four 1024x768 monitors in a row to its right.
const QList<QRect> fiveInARow = {{0, 0, 1024, 768}, {1024, 0, 1024, 768}, {2048, 0, 1024, 768},
                                 {3072, 0, 1024, 768}, {4096, 0, 1024, 768}};

// These checks come after reading, since they depend on the sizes and the number of the monitors.
TEST(WallOptions, OnTheMonitorsBezelsNarrowerThanATileAndEnoughMonitors)
{
    // The bezel limit is strict: 1023 passes on a tile 1024 wide, 1024 does not. Monitor 0 is not
    // counted for a wall of several tiles, so five monitors carry 2x2 but not the six tiles of
    // 3x2.
    const struct {
        QStringList arguments;
        QList<QRect> monitors;
        const char *says; // empty: accepted
    } cases[] = {
        {{"--wall", "2x1", "--bezel", "1023,0"}, fiveInARow, ""},
        {{"--wall", "2x1", "--bezel", "1024,0"}, fiveInARow,
         "--bezel: 1024 pixels between columns is not narrower than a tile (1024 pixels on monitor 1)"},
        {{"--wall", "1x2", "--bezel", "0,800"}, fiveInARow, "800 pixels between rows is not narrower than a tile"},
        // Turned, a tile is 768 wide.
        {{"--wall", "2x1", "--bezel", "800,0", "--rotate", "90"}, fiveInARow, "(768 pixels on monitor 1)"},
        // A bezel between columns of a wall of one column hides nothing.
        {{"--wall", "1x2", "--bezel", "5000,10"}, fiveInARow, ""},
        {{"--wall", "2x2"}, fiveInARow, ""},
        {{"--wall", "3x2"}, fiveInARow, "--wall 3x2: 6 tiles need 6 monitors besides monitor 0, there are 4"},
        {{"--wall", "2x1", "--tile", "1,0"}, {{0, 0, 800, 600}}, ""}, // one tile: wherever the mirror goes
        {{"--wall", "2x1", "--tile", "1,0", "--wall-monitors", "5"}, fiveInARow,
         "--wall-monitors: there is no monitor 5 (monitors 0 to 4)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.arguments.join(QLatin1Char(' ')).toStdString());
        WallOptions o;
        // Each line must read without complaint, so that the reason below can only come from the
        // monitors.
        ASSERT_EQ(read(c.arguments, o), QString());
        const QString reason = checkOnMonitors(o, c.monitors);
        // Every string contains the empty one, so an accepted line has to be compared for an empty
        // reason instead.
        if (*c.says == 0)
            EXPECT_EQ(reason, QString());
        else
            EXPECT_TRUE(reason.contains(QLatin1String(c.says))) << reason.toStdString();
    }
}

// Expected lists, for each tile in reading order, the index of its monitor. In the grid the first
// tile goes to monitor 2 at (0, 600), the next to monitor 4 at (1920, 600), then 3 and 1 from the
// lower row.
TEST(WallMonitors, TilesGoToMonitorsInReadingOrderOfTheirPlaces)
{
    // Monitor 0 above a 2x2 grid whose monitors the system lists out of order.
    const QList<QRect> grid = {{0, 0, 800, 600},      {1920, 1080, 1920, 1080}, {0, 600, 1920, 1080},
                               {0, 1680, 1920, 1080}, {1920, 600, 1920, 1080}};
    // Three side by side, listed right to left, one a little lower.
    const QList<QRect> row = {{0, 0, 800, 600}, {4000, 0, 1920, 1080}, {2000, 10, 1920, 1080}, {0, 0, 1920, 1080}};
    const struct {
        const char *name;
        QList<QRect> monitors;
        int tiles, columns;
        // An empty choice leaves the order to the monitors' places, while a given one is kept as
        // it stands: 4, 1, 2 stays 4, 1, 2. An empty expectation means that the tiles cannot all
        // be placed, as with four tiles on the three monitors besides monitor 0.
        QList<int> chosen, expected;
    } cases[] = {
        {"a 2x2 grid", grid, 4, 2, {}, {2, 4, 3, 1}},
        {"a row of three", row, 3, 3, {}, {3, 2, 1}},
        {"four in a line as a 2x2 wall", fiveInARow, 4, 2, {}, {1, 2, 3, 4}},
        {"the first three of four", fiveInARow, 3, 3, {}, {1, 2, 3}},
        {"as chosen", fiveInARow, 3, 3, {4, 1, 2}, {4, 1, 2}},
        {"one tile, as the mirror", fiveInARow, 1, 2, {}, {1}},
        {"one tile on the only monitor", {{0, 0, 800, 600}}, 1, 2, {}, {0}},
        {"too few", row, 4, 2, {}, {}},
    };
    // A single tile goes to monitor 1 where there is one and otherwise to monitor 0, even though
    // the wall has two columns.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(monitorsForTiles(c.monitors, c.tiles, c.columns, c.chosen), c.expected);
    }
}

} // namespace
} // namespace zentara::wall
