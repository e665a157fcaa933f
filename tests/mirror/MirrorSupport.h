#pragma once
// Helpers of the mirror tests: frames with known bytes, media made with
// gst-launch-1.0, and colour checks on pictures and on the screen.
#include <QColor>
#include <QImage>
#include <QString>
#include <cstdint>
#include <vector>

#include "media/Bitmap.h"

class QWidget;

namespace zentara::test {

// --- Frames with known content --------------------------------------------

// The DIB row length of a 24-bit frame of this width.
int dibStride24(int width);

// The colour of pixel (x, y) of frame `frame` in the generated raw frames.
QColor knownPixel(int frame, int x, int y);

// One 24-bit frame in DIB layout (rows of dibStride24(width), top row first
// unless bottomUp), every pixel knownPixel(frame, x, y); padding bytes 0xEE.
std::vector<std::uint8_t> knownFrame(int frame, int width, int height, bool bottomUp = false);

// A 24-bit frame in DIB layout split into four solid quadrants: top left red,
// top right green, bottom left blue, bottom right white (as the picture shows
// them, whatever the row order).
std::vector<std::uint8_t> quadrantFrame(int width, int height, bool bottomUp = false);

// The media type the grabber reports for a 24-bit frame of this size.
ConnectedMediaType videoType(int width, int height);

// --- Media files ------------------------------------------------------------

// A directory private to this test process (removed at exit).
QString mediaDir();

// Runs the gst-launch-1.0 style `pipeline` (OUT stands for the file sink) to
// make `name` in mediaDir() once; returns its path. Fails the test on error.
QString makeMedia(const QString &name, const QString &pipeline);

// `frames` raw BGR frames of knownFrame() content at 30 frames per second,
// rows `stride` bytes apart (0: the DIB stride). Returns the path.
QString rawFramesFile(int width, int height, int frames, int stride = 0);

// A VP8/WebM file of `frames` quadrant frames (see quadrantFrame) at 30 fps.
QString quadrantVideo(int width, int height, int frames);

// --- Colour checks ----------------------------------------------------------

bool nearColour(QRgb actual, const QColor &expected, int tolerance = 40);

// The four quadrants' colours expected of quadrantFrame().
struct Quadrants {
    QColor topLeft, topRight, bottomLeft, bottomRight;
};
Quadrants expectedQuadrants();

// True when `image` shows the quadrants over its whole area: checked at the
// centre of each quadrant and a few pixels inside each corner.
bool showsQuadrants(const QImage &image, QString *why = nullptr);

// True when every sampled pixel of `image` is `colour`.
bool isUniform(const QImage &image, const QColor &colour, int tolerance = 40);

// What the X server shows of `window`'s client area.
QImage grabOnScreen(QWidget *window);

} // namespace zentara::test
