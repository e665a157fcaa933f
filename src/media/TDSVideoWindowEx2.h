#pragma once
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <memory>

#include "GraphComponent.h"

class QMenu;
class QWindow;

namespace zentara {

class TFilterGraph;

// The video area: a native child window into which the graph's video sink
// draws through GstVideoOverlay, letterboxed (aspect ratio kept, centred,
// black bars). Right click opens PopupMenu.
class TDSVideoWindowEx2 : public QWidget, public GraphComponent {
    Q_OBJECT
public:
    explicit TDSVideoWindowEx2(QWidget *parent = nullptr);
    ~TDSVideoWindowEx2() override;

    void setFilterGraph(TFilterGraph *graph);
    void setPopupMenu(QMenu *menu);
    QMenu *popupMenu() const { return m_popupMenu; }

    // Which sink draws the video: "glimagesink" where GL is hardware
    // accelerated, "ximagesink" otherwise.
    static const char *chosenSinkFactory();
    // Overrides the choice for the graphs activated from now on ("glimagesink"
    // or "ximagesink"; nullptr goes back to the choice above). For tests that
    // exercise the other sink on a machine that would not choose it.
    static void overrideSinkFactory(const char *factory);
    // Whether a GL renderer string names a software rasteriser (llvmpipe,
    // softpipe, swrast, ...), where glimagesink would draw on the CPU.
    static bool isSoftwareGlRenderer(const QString &renderer);

    // GraphComponent
    GstElement *createGraphElement() override;
    const char *graphElementName() const override { return "VideoWindow"; }
    void graphActivated(GstElement *element) override;
    void graphDeactivating() override;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void applyWindowSize();
    void expose();
    void rescaleStillPicture();
    void watchExposures();

    struct Sink;                         // the display branch's elements
    QPointer<TFilterGraph> m_graph;      // UI thread
    QMenu *m_popupMenu = nullptr;        // UI thread
    std::unique_ptr<Sink> m_sink;        // UI thread; set while a graph is active
    QTimer m_rescale;                    // UI thread; a resize settling while the graph stands still
    QPointer<QWindow> m_watchedWindow;   // UI thread; the native window whose exposures redraw the frame
};

} // namespace zentara
