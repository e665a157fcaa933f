// A file that asks for its picture turned (a phone's MP4: the track's
// display matrix, every rotation and the mirrored ones GStreamer reads) shows
// turned in the player window's video area and in the mirror, on a real
// slave's windows, read off the screen in one grab of the whole desktop. The
// truth is the matrix itself: each corner of a picture of four coloured
// quadrants goes where the matrix takes it. The mirror's own turn (--rotate)
// comes on top of the file's. A 4:2:2 MJPEG file (a format the turn takes
// only converted) turns too, and the plain file shows as it always did;
// with a window manager (openbox) and without one.
#include <QFile>
#include <QTest>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>

#include "MirrorSupport.h"
#include "ProgramDriver.h"
#include "TestSupport.h"
#include "media/TDSVideoWindowEx2.h"
#include "media/TFilterGraph.h"
#include "media/TSampleGrabber.h"
#include "player/PlayerFixture.h"

using namespace zentara;
using namespace zentara::test;

namespace {

constexpr int kWidth = 160;
constexpr int kHeight = 96;

// A track matrix's rotation and mirror part, in whole units: a display
// point is (a x + c y, b x + d y) of the stored point.
struct Matrix {
    int a, b, c, d;
};

struct TurnCase {
    const char *name;
    const char *codec; // "h264" (MP4) or "mjpeg422" (MOV)
    Matrix matrix;
    Rotation mirrorTurn = Rotation::None;
    bool managed = false; // under a window manager (openbox)
};

// What GStreamer calls each: rotate-90 is the picture turned clockwise.
const TurnCase kCases[] = {
    // First: openbox started after other windows of the process have come
    // and gone does not always map the next ones.
    {"flip_rotate_270_under_openbox", "h264", {0, 1, 1, 0}, Rotation::None, true},
    {"none", "h264", {1, 0, 0, 1}},
    {"rotate_90", "h264", {0, 1, -1, 0}},
    {"rotate_180", "h264", {-1, 0, 0, -1}},
    {"rotate_270", "h264", {0, -1, 1, 0}},
    {"flip_rotate_0", "h264", {-1, 0, 0, 1}},
    {"flip_rotate_180", "h264", {1, 0, 0, -1}},
    {"flip_rotate_270", "h264", {0, 1, 1, 0}},
    {"rotate_90_mirror_turned_right", "h264", {0, 1, -1, 0}, Rotation::Right},
    {"mjpeg422_rotate_90", "mjpeg422", {0, 1, -1, 0}},
};

// The quadrant picture, stored unturned.
QString storedClip(const char *codec)
{
    const int hw = kWidth / 2, hh = kHeight / 2;
    const char *colours[] = {"0xffff0000", "0xff00ff00", "0xff0000ff", "0xffffffff"};
    QString sources;
    for (int i = 0; i < 4; ++i) {
        sources += QStringLiteral(" videotestsrc num-buffers=10 pattern=solid-color foreground-color=%1"
                                  " ! video/x-raw,width=%2,height=%3,framerate=30/1 ! m.sink_%4")
                       .arg(QLatin1String(colours[i]))
                       .arg(hw)
                       .arg(hh)
                       .arg(i);
    }
    const bool mjpeg = QByteArray(codec) == "mjpeg422";
    const QString encode = mjpeg ? QStringLiteral("Y42B ! jpegenc ! qtmux ! OUT")
                                 : QStringLiteral("I420 ! x264enc key-int-max=10 speed-preset=veryfast ! mp4mux ! OUT");
    return makeMedia(QStringLiteral("quadrants_%1.%2").arg(QLatin1String(codec), mjpeg ? "mov" : "mp4"),
                     QStringLiteral("compositor name=m sink_1::xpos=%1 sink_2::ypos=%2 sink_3::xpos=%1"
                                    " sink_3::ypos=%2 ! video/x-raw,width=%3,height=%4,framerate=30/1,format=")
                             .arg(hw)
                             .arg(hh)
                             .arg(kWidth)
                             .arg(kHeight)
                         + encode + sources);
}

void putBigEndian32(QByteArray &bytes, int at, std::int32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = char((std::uint32_t(value) >> (24 - 8 * i)) & 0xff);
}

// The stored clip with the matrix of its (only) track set to `m`.
QString turnedClip(const TurnCase &c)
{
    QFile in(storedClip(c.codec));
    EXPECT_TRUE(in.open(QIODevice::ReadOnly));
    QByteArray bytes = in.readAll();
    const int tkhd = bytes.indexOf("tkhd");
    EXPECT_GT(tkhd, 0) << "no track header";
    if (tkhd <= 0)
        return {};
    // After the box's version: times, track id and duration (version 1
    // keeps times and duration in 64 bits), 8 reserved bytes, layer,
    // group, volume and 2 reserved bytes; then the 3x3 matrix in 16.16
    // fixed point, a, b, u, c, d, v, x, y, w.
    const int version = static_cast<unsigned char>(bytes[tkhd + 4]);
    const int matrix = tkhd + 4 + 4 + (version == 1 ? 32 : 20) + 16;
    const std::array<std::int32_t, 4> at = {0, 1, 3, 4};
    const std::array<int, 4> value = {c.matrix.a, c.matrix.b, c.matrix.c, c.matrix.d};
    for (int i = 0; i < 4; ++i)
        putBigEndian32(bytes, matrix + 4 * at[i], value[i] * 0x10000);
    const QString path = QStringLiteral("%1/turned_%2.%3").arg(mediaDir(), QLatin1String(c.name),
                                                                 QByteArray(c.codec) == "mjpeg422" ? "mov" : "mp4");
    QFile out(path);
    EXPECT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
    out.write(bytes);
    return path;
}

// The colour a display point (centred, -1..1 across, y down) shows: the
// stored picture's, where the file's matrix and then the mirror's turn come
// from.
QColor colourAt(double x, double y, const Matrix &m, Rotation mirrorTurn)
{
    // Undo the mirror's turn (clockwise quarters).
    for (int q = 0; q < int(mirrorTurn) / 90; ++q) {
        const double px = y, py = -x;
        x = px;
        y = py;
    }
    // The matrix is orthogonal: its inverse is its transpose.
    const double sx = m.a * x + m.b * y;
    const double sy = m.c * x + m.d * y;
    const Quadrants q = expectedQuadrants();
    if (sy < 0)
        return sx < 0 ? q.topLeft : q.topRight;
    return sx < 0 ? q.bottomLeft : q.bottomRight;
}

// Whether `shown` (a picture of `area`'s size) shows the turned quadrants
// over `picture` (within it), with black around it; what differs in `why`.
bool showsTurned(const QImage &shown, const QRect &picture, const TurnCase &c, Rotation mirrorTurn, QString *why)
{
    const int stepX = picture.width() / 4, stepY = picture.height() / 4;
    for (const int i : {-1, 1}) {
        for (const int j : {-1, 1}) {
            const QPoint p = picture.center() + QPoint(i * stepX, j * stepY);
            const QColor expected = colourAt(i * 0.5, j * 0.5, c.matrix, mirrorTurn);
            if (!nearColour(shown.pixel(p), expected)) {
                *why = QStringLiteral("pixel %1,%2 of %3x%4 is #%5, not %6")
                           .arg(p.x())
                           .arg(p.y())
                           .arg(shown.width())
                           .arg(shown.height())
                           .arg(shown.pixel(p) & 0xffffff, 6, 16, QLatin1Char('0'))
                           .arg(expected.name());
                return false;
            }
        }
    }
    // The bars beside or above the picture, where there are any.
    const QRect all = shown.rect();
    const QPoint bars[] = {{(picture.left() + all.left()) / 2, all.center().y()},
                           {(picture.right() + all.right()) / 2, all.center().y()},
                           {all.center().x(), (picture.top() + all.top()) / 2},
                           {all.center().x(), (picture.bottom() + all.bottom()) / 2}};
    for (const QPoint &p : bars) {
        if (!picture.adjusted(-4, -4, 4, 4).contains(p) && !nearColour(shown.pixel(p), Qt::black)) {
            *why = QStringLiteral("pixel %1,%2 of %3x%4 beside the picture is #%5, not black")
                       .arg(p.x())
                       .arg(p.y())
                       .arg(shown.width())
                       .arg(shown.height())
                       .arg(shown.pixel(p) & 0xffffff, 6, 16, QLatin1Char('0'));
            return false;
        }
    }
    return true;
}

// Where a picture of `size` stands letterboxed in `area`.
QRect letterboxed(QSize size, QSize area)
{
    const QSize fitted = size.scaled(area, Qt::KeepAspectRatio);
    return QRect(QPoint((area.width() - fitted.width()) / 2, (area.height() - fitted.height()) / 2), fitted);
}

class MirrorOrientation : public ::testing::TestWithParam<TurnCase> {
protected:
    ScriptedDialogs dialogs;
    // Made once the window manager (if any) runs, which manages the windows
    // made after it.
    std::optional<WindowManager> wm;
    std::optional<PlayerWindows> windows;

    void TearDown() override
    {
        if (windows)
            windows->player->FilterGraph->setActive(false);
        windows.reset();
    }
};

TEST_P(MirrorOrientation, BothWindowsShowThePictureAsTheFileTurnsIt)
{
    const TurnCase c = GetParam();
    const QString path = turnedClip(c);
    ASSERT_FALSE(path.isEmpty());
    if (c.managed) {
#if defined(__SANITIZE_THREAD__)
        GTEST_SKIP() << "openbox is started by a fork, which ThreadSanitizer refuses in a process with threads";
#endif
        wm.emplace();
        ASSERT_TRUE(wm->running()) << "openbox did not start";
    }
    PlayerWindows &w = windows.emplace(ProgramKind::Slave);
    if (c.mirrorTurn != Rotation::None)
        w.mirror->setView(TileView{WallLayout{}, QPoint(0, 0), c.mirrorTurn});
    w.player->show();
    ASSERT_TRUE(waitFor([&] { return w.mirror->isVisible() && w.player->isVisible(); }));
    // openbox just started may lose a map request made while it sets itself
    // up: the window stays unmapped and unframed. One not shown after a while
    // is shown again, as the person would open it again. A starved machine
    // can take a while to map them at all.
    for (QWidget *window : {static_cast<QWidget *>(w.player.get()), static_cast<QWidget *>(w.mirror.get())}) {
        if (c.managed && !QTest::qWaitForWindowExposed(window, 10000)) {
            window->hide();
            window->show();
        }
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window, 30000));
    }
    dialogs.files = {path};
    dialogs.answers = {false}; // stopped on the first frame
    w.player->Apri1->trigger();
    ASSERT_TRUE(w.player->FilterGraph->hasFileRendered()) << dialogs.shown.join(QLatin1Char('\n')).toStdString();

    const bool across = c.matrix.a == 0; // a quarter turn: the picture stands upright
    const QSize picture = across ? QSize(kHeight, kWidth) : QSize(kWidth, kHeight);
    QWidget *area = w.player->dsVideoWindowex;
    QWidget *mirror = w.mirror->Image;
    QString whyPlayer = QStringLiteral("not looked at");
    QString whyMirror = QStringLiteral("not looked at");
    const bool shown = waitFor([&] {
        const QImage desktop = grabDesktop();
        if (desktop.isNull())
            return false;
        const QImage inArea = desktop.copy(QRect(area->mapToGlobal(QPoint(0, 0)), area->size()));
        const QImage inMirror = desktop.copy(QRect(mirror->mapToGlobal(QPoint(0, 0)), mirror->size()));
        // The mirror stretches the frame over all of it.
        const bool mirrorRight = showsTurned(inMirror, inMirror.rect(), c, c.mirrorTurn, &whyMirror);
        const bool playerRight =
            showsTurned(inArea, letterboxed(picture, inArea.size()), c, Rotation::None, &whyPlayer);
        if (mirrorRight)
            whyMirror.clear();
        if (playerRight)
            whyPlayer.clear();
        return mirrorRight && playerRight;
    });
    EXPECT_TRUE(shown) << "player window: " << whyPlayer.toStdString() << "; mirror: " << whyMirror.toStdString();
    // The grabber's frame is the picture as shown (before the mirror's own turn).
    const VideoInfoHeader h = w.player->SampleGrabber->connectedMediaType().header;
    EXPECT_EQ(QSize(h.width, std::abs(h.height)), picture);
    EXPECT_TRUE(dialogs.shown.filter(QStringLiteral("error:")).isEmpty())
        << dialogs.shown.join(QLatin1Char('\n')).toStdString();
}

INSTANTIATE_TEST_SUITE_P(Turns, MirrorOrientation, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<TurnCase> &info) { return std::string(info.param.name); });

} // namespace
