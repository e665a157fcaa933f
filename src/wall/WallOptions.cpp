/*
 * Turns the wall's command-line text into a WallOptions and refuses bad input with a one-line
 * reason, where an empty text means success. The work is split by what it needs: readOptions
 * judges the text alone, and checkOnMonitors later judges the parsed result against the real
 * monitor rectangles. Both count tiles through WallOptions::tiles(), so one order, row by row,
 * ties tiles to monitors. Checking stops at the first problem found, leaving the options partly
 * filled.
 */
#include "WallOptions.h"

#include <QCommandLineParser>
#include <QRegularExpression>
#include <QSet>

#include "WallMonitors.h"

namespace zentara::wall {

namespace {

const QString kWall = QStringLiteral("wall");
const QString kTile = QStringLiteral("tile");
const QString kBezel = QStringLiteral("bezel");
const QString kAspect = QStringLiteral("wall-aspect");
const QString kRotate = QStringLiteral("rotate");
const QString kMonitors = QStringLiteral("wall-monitors");

// Enough for any wall people build, small enough that no size overflows.
constexpr int kMaxSide = 64;
// With at most 64 columns there are 63 gaps, so the bezels add up to at most 6,300,000 pixels,
// well within an int.
constexpr int kMaxBezel = 100000;

// "AxB" or "A,B" of two whole numbers (no sign, no spaces).
bool readPair(const QString &text, QChar separator, int &a, int &b)
{
    // Empty parts are kept, so "2x" gives two parts and fails on the digits below, while "1x2x3"
    // gives three and fails on the count.
    const QStringList parts = text.split(separator);
    if (parts.size() != 2)
        return false;
    // Nine digits reach at most 999999999, which fits an int, so toInt cannot overflow. With no
    // sign allowed, callers need no check for negative numbers.
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,9}$"));
    if (!digits.match(parts[0]).hasMatch() || !digits.match(parts[1]).hasMatch())
        return false;
    a = parts[0].toInt();
    b = parts[1].toInt();
    return true;
}

// Starts a refusal with the option and its value as given, such as --tile: "5,0"; the caller
// appends what is wrong with it.
QString quoted(const QString &option, const QCommandLineParser &parser)
{
    return QStringLiteral("--%1: \"%2\"").arg(option, parser.value(option));
}

} // namespace

QList<QPoint> WallOptions::tiles() const
{
    // A single tile wins over the wall's size: the layout still describes the whole wall, but one
    // tile is shown here.
    if (tile)
        return {*tile};
    if (!wall)
        return {QPoint(0, 0)};
    // A 3x2 wall gives (0,0), (1,0), (2,0), (0,1), (1,1), (2,1). Monitor lists are matched to this
    // order by index, so changing it would move the pictures.
    QList<QPoint> all;
    for (int r = 0; r < layout.rows; ++r)
        for (int c = 0; c < layout.columns; ++c)
            all << QPoint(c, r);
    return all;
}

// Each option has a value name, which makes the parser demand a value; that value stays plain text
// until readOptions checks it.
void addOptions(QCommandLineParser &parser)
{
    parser.addOption({kWall,
                      QStringLiteral("Show the video as a wall of COLUMNS x ROWS screens: the tile of --tile, "
                                     "or, without it, every tile, one a monitor from monitor 1 on."),
                      QStringLiteral("COLUMNSxROWS")});
    parser.addOption({kTile, QStringLiteral("The tile this program shows, 0-based from the top left (with --wall)."),
                      QStringLiteral("COL,ROW")});
    parser.addOption({kBezel,
                      QStringLiteral("The output pixels the screens' frames hide between two columns (H) and two "
                                     "rows (V), left out of the picture (with --wall; default 0,0)."),
                      QStringLiteral("H,V")});
    parser.addOption({kAspect,
                      QStringLiteral("fill: the frame stretched over the whole wall (default); fit: its aspect kept, "
                                     "bars on the wall's outer edges (with --wall)."),
                      QStringLiteral("fill|fit")});
    parser.addOption({kRotate, QStringLiteral("Turn the mirror's picture clockwise, for a screen mounted turned."),
                      QStringLiteral("90|180|270")});
    parser.addOption({kMonitors,
                      QStringLiteral("The monitors that show the tiles, in tile order (left to right, top to "
                                     "bottom; with --wall; default: by the monitors' places)."),
                      QStringLiteral("N,N,...")});
}

QString readOptions(const QCommandLineParser &parser, WallOptions &options)
{
    // Starting from the defaults keeps nothing from an earlier call, including monitors, which are
    // appended below.
    options = WallOptions();
    // The turn is read before the --wall test because it also works on a lone mirror.
    if (parser.isSet(kRotate)) {
        const QString r = parser.value(kRotate);
        if (r == QLatin1String("0"))
            options.rotation = Rotation::None;
        else if (r == QLatin1String("90"))
            options.rotation = Rotation::Right;
        else if (r == QLatin1String("180"))
            options.rotation = Rotation::Half;
        else if (r == QLatin1String("270"))
            options.rotation = Rotation::Left;
        else
            return quoted(kRotate, parser) + QStringLiteral(" is not 90, 180 or 270");
    }

    options.wall = parser.isSet(kWall);
    if (!options.wall) {
        for (const QString &o : {kTile, kBezel, kAspect, kMonitors})
            if (parser.isSet(o))
                return QStringLiteral("--%1 needs --wall").arg(o);
        return {};
    }

    WallLayout &wall = options.layout;
    // Lower-casing lets "2X2" pass as "2x2". Refusing 0 keeps tiles() from being empty, and
    // showWall takes its first element without asking.
    if (!readPair(parser.value(kWall).toLower(), QLatin1Char('x'), wall.columns, wall.rows) || wall.columns < 1
        || wall.rows < 1 || wall.columns > kMaxSide || wall.rows > kMaxSide)
        return quoted(kWall, parser)
               + QStringLiteral(" is not COLUMNSxROWS, each 1 to %1 (such as 2x2)").arg(kMaxSide);
    const QString size = QStringLiteral("%1x%2").arg(wall.columns).arg(wall.rows);

    if (parser.isSet(kTile)) {
        int c = 0, r = 0;
        if (!readPair(parser.value(kTile), QLatin1Char(','), c, r))
            return quoted(kTile, parser) + QStringLiteral(" is not COL,ROW (such as 0,1)");
        // Numbers count from 0, so a 2x2 wall takes 0 or 1 for each; "2,0" is refused.
        if (c >= wall.columns || r >= wall.rows)
            return quoted(kTile, parser)
                   + QStringLiteral(" is outside the %1 wall (columns 0 to %2, rows 0 to %3)")
                         .arg(size)
                         .arg(wall.columns - 1)
                         .arg(wall.rows - 1);
        options.tile = QPoint(c, r);
    }
    if (parser.isSet(kBezel)) {
        // Zero is allowed and means no gap; whether a bezel is too wide for a tile depends on the
        // monitor and is checked in checkOnMonitors.
        if (!readPair(parser.value(kBezel), QLatin1Char(','), wall.bezelH, wall.bezelV) || wall.bezelH > kMaxBezel
            || wall.bezelV > kMaxBezel)
            return quoted(kBezel, parser) + QStringLiteral(" is not H,V in pixels (such as 40,30)");
    }
    if (parser.isSet(kAspect)) {
        const QString a = parser.value(kAspect);
        if (a == QLatin1String("fill"))
            wall.aspect = WallLayout::Aspect::Fill;
        else if (a == QLatin1String("fit"))
            wall.aspect = WallLayout::Aspect::Fit;
        else
            return quoted(kAspect, parser) + QStringLiteral(" is neither fill nor fit");
    }
    if (parser.isSet(kMonitors)) {
        const QStringList parts = parser.value(kMonitors).split(QLatin1Char(','));
        // Up to three digits pass here; whether such a monitor exists is known only once the
        // monitors are.
        static const QRegularExpression digits(QStringLiteral("^[0-9]{1,3}$"));
        QSet<int> seen;
        for (const QString &p : parts) {
            if (!digits.match(p).hasMatch())
                return quoted(kMonitors, parser) + QStringLiteral(" is not a list of monitor numbers (such as 1,2)");
            const int m = p.toInt();
            // Numbers are compared, not their text, so "1,01" counts as naming monitor 1 twice.
            if (seen.contains(m))
                return quoted(kMonitors, parser) + QStringLiteral(" names monitor %1 twice").arg(m);
            seen.insert(m);
            options.monitors << m;
        }
        // Needs the size and --tile read above: a 2x2 wall wants four monitors, but only one when
        // --tile is given.
        const qsizetype tiles = options.tiles().size();
        if (options.monitors.size() != tiles)
            return quoted(kMonitors, parser)
                   + QStringLiteral(" names %1 monitors for %2 %3").arg(options.monitors.size()).arg(tiles)
                         .arg(tiles == 1 ? QStringLiteral("tile") : QStringLiteral("tiles"));
    }
    return {};
}

QString checkOnMonitors(const WallOptions &options, const QList<QRect> &monitors)
{
    // A turn alone leaves the mirror on its monitor, so there is nothing to check.
    if (!options.wall)
        return {};
    const QList<QPoint> tiles = options.tiles();
    // showWall makes the same call with the same arguments, so the monitors checked here are the
    // ones it will use.
    const QList<int> chosen = monitorsForTiles(monitors, int(tiles.size()), options.layout.columns, options.monitors);
    // Several tiles leave monitor 0 free: a 2x2 wall needs five monitors in all, and with three
    // the text says that there are 2 besides monitor 0.
    if (chosen.isEmpty())
        return QStringLiteral("--wall %1x%2: %3 tiles need %3 monitors besides monitor 0, there %4 %5")
            .arg(options.layout.columns)
            .arg(options.layout.rows)
            .arg(tiles.size())
            .arg(monitors.size() - 1 == 1 ? QStringLiteral("is") : QStringLiteral("are"))
            .arg(std::max<qsizetype>(0, monitors.size() - 1));
    // A quarter turn swaps the sides as the picture sees them: a 1920x1080 monitor offers a tile
    // 1080 wide and 1920 high.
    const bool turned = options.rotation == Rotation::Right || options.rotation == Rotation::Left;
    for (int m : chosen) {
        // A list from --wall-monitors comes back from monitorsForTiles unchecked, so this test
        // must come before at(m) reads the rectangle.
        if (m >= monitors.size())
            return QStringLiteral("--wall-monitors: there is no monitor %1 (monitors 0 to %2)")
                .arg(m)
                .arg(monitors.size() - 1);
        const QSize seen = turned ? monitors.at(m).size().transposed() : monitors.at(m).size();
        const WallLayout &wall = options.layout;
        // A single column has no gap beside it, so its bezel is not checked. With two or more, a
        // bezel of 1080 is refused on a tile 1080 wide, and 1079 passes.
        if (wall.columns > 1 && wall.bezelH >= seen.width())
            return QStringLiteral("--bezel: %1 pixels between columns is not narrower than a tile (%2 pixels on monitor %3)")
                .arg(wall.bezelH)
                .arg(seen.width())
                .arg(m);
        if (wall.rows > 1 && wall.bezelV >= seen.height())
            return QStringLiteral("--bezel: %1 pixels between rows is not narrower than a tile (%2 pixels on monitor %3)")
                .arg(wall.bezelV)
                .arg(seen.height())
                .arg(m);
    }
    return {};
}

} // namespace zentara::wall
