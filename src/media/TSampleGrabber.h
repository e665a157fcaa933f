#pragma once
#include <QObject>
#include <QMutex>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "Bitmap.h"
#include "GraphComponent.h"

namespace zentara {

class TFilterGraph;

// The frame grabber. Whenever the graph becomes active it puts an element
// named "SampleGrabber" into the graph's video path that takes uncompressed
// 24-bit video (BGR, any size) and calls OnBuffer once for every frame, on the
// streaming thread, inside a lock of its own so that calls never overlap.
class TSampleGrabber : public QObject, public GraphComponent {
    Q_OBJECT
public:
    // Runs on the streaming thread. sampleTime is the frame's stream time in
    // seconds (NaN for a frame without a time).
    using BufferEvent = std::function<void(QObject *sender, double sampleTime,
                                           const std::uint8_t *pBuffer, std::int32_t bufferLen)>;

    // Raises zentara::Exception "The SampleGrabber Filter is not available on
    // this system." when GStreamer lacks the elements it needs.
    explicit TSampleGrabber(QObject *parent = nullptr);
    ~TSampleGrabber() override;

    // What a handler does with the frame's bytes. ReadsBytes: anything, while
    // it runs. PassesToBitmap: it reads none of them itself, and at most
    // passes the frame whole (pBuffer, bufferLen) to CopyFrameToBitmap. Then a
    // decoded frame that is stretched to the size its bitmap is shown at
    // gets only that stretch at once; its rows are made from the decoded
    // frame when something first reads them (a paint at another size, a
    // copy of the picture), the same bytes as always. A frame whose rows
    // nobody reads costs no rows, and the decoded frame on show is kept
    // until the next one replaces it.
    enum class BufferUse { ReadsBytes, PassesToBitmap };

    void setFilterGraph(TFilterGraph *graph);
    // Set on the UI thread before a graph is active.
    void setOnBuffer(BufferEvent handler, BufferUse use = BufferUse::ReadsBytes);

    // Runs `action` on the calling thread while no OnBuffer call is in
    // progress (under the grabber's own lock); never from inside OnBuffer.
    void runBetweenBuffers(const std::function<void()> &action);

    // The pictures that show a tile of the frames, or the whole frame
    // turned, each as its view says (TBitmap::view): while there are any,
    // every frame is made into each of them from its own region alone (one
    // decode, one delivery for all), each stretched and turned to the size
    // it is shown at, before OnBuffer is called, with no bytes (a frame of
    // length 0 changes no picture). Empty: OnBuffer gets the frame's rows as
    // always. UI thread, before a bitmap goes; between two frames.
    void setTilePictures(std::vector<TBitmap *> pictures);

    // Converts with the media type of the element's current input connection.
    // Inside OnBuffer, for the frame being handed over, the bitmap shows the
    // picture the grabber converted the frame into (in the bitmap's own pool,
    // see FramePool.h) instead of a copy of its bytes.
    bool CopyFrameToBitmap(TBitmap *bitmap, const std::uint8_t *pBuffer, std::int32_t bufferLen);

    // The caps on the input of the grabber's frame sink; connected is false
    // with no graph or before the input has negotiated a format. Any thread.
    ConnectedMediaType connectedMediaType() const;

    // GraphComponent
    GstElement *createGraphElement() override;
    const char *graphElementName() const override { return "SampleGrabber"; }
    void graphActivated(GstElement *element) override;
    void graphDeactivating() override;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl; // its fields say which thread owns them
};

} // namespace zentara
