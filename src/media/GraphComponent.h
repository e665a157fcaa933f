#pragma once

// Forward declaration only: no widget file sees <gst/gst.h>.
typedef struct _GstElement GstElement;

namespace zentara {

class TFilterGraph;

// A component bound to a TFilterGraph through its setFilterGraph(). The graph
// calls these on the UI thread.
class GraphComponent {
public:
    virtual ~GraphComponent() = default;

    // The element this component puts into every new graph, or nullptr for a
    // component that only listens. The graph takes ownership (ref_sink). The
    // element gets one raw video branch of the graph's video path. An element
    // that cannot be made raises the error that names what is missing.
    virtual GstElement *createGraphElement() { return nullptr; }
    // The element's name in the graph ("SampleGrabber" for the grabber).
    virtual const char *graphElementName() const { return nullptr; }

    // The graph has just become active, with the component's element in it.
    virtual void graphActivated(GstElement * /*element*/) {}
    // The graph is about to be released; the element leaves with it.
    virtual void graphDeactivating() {}
};

} // namespace zentara
