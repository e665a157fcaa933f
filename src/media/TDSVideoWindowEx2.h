#pragma once
#include <QWidget>

#include "GraphComponent.h"

class QMenu;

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

    // GraphComponent
    GstElement *createGraphElement() override;
    const char *graphElementName() const override { return "VideoWindow"; }
    void graphActivated(GstElement *element) override;
    void graphDeactivating() override;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    QPaintEngine *paintEngine() const override;

private:
    TFilterGraph *m_graph = nullptr;     // UI thread
    QMenu *m_popupMenu = nullptr;        // UI thread
    GstElement *m_sink = nullptr;        // UI thread; borrowed from the graph while active
};

} // namespace zentara
