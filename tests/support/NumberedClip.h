#pragma once
// Clips whose every frame carries its number in big bars, readable from a
// screen grab of a window that shows the clip at any size (the mirror
// stretches it): eight vertical bars, the first always white (a black frame,
// or no picture, has none), the other seven the frame number's bits, most
// significant first (white = 1). Numbers go 0..127 and then wrap.
#include <QImage>
#include <QSize>
#include <QString>
#include <optional>

namespace zentara::test {

struct ClipSpec {
    QString name;        // file name in e2eMediaDir(), with its extension
    int frames = 50;
    int fps = 25;
    QSize size{160, 120};
    // The gst-launch encoder and muxer, e.g. "vp8enc deadline=1 ! webmmux".
    QString encode = QStringLiteral("vp8enc deadline=1 keyframe-max-dist=25 ! webmmux");
};

// Makes the clip once (gst-launch-1.0 fed raw frames); its path, or empty
// when it could not be made.
QString numberedClip(const ClipSpec &recipe);

// The number shown in `area` of `image`; absent when the first bar is not
// white (a black frame, no picture) or the bars are not clearly black or white.
std::optional<int> readFrameNumber(const QImage &image, const QRect &area);

} // namespace zentara::test
