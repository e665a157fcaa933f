#pragma once
// Creating and linking GStreamer elements with failures that name what is
// missing: the factory that is not installed, the pair that would not link.
#include <gst/gst.h>
#include <initializer_list>

#include "GstPtr.h"

namespace zentara::detail {

// A new element of `factory` named `name` (nullptr: GStreamer names it),
// floating reference sunk. Raises the graph error "The GStreamer element
// "factory" is not available on this system." when it cannot be made.
GstRef<GstElement> makeElement(const char *factory, const char *name);

// Adds each element to `bin` (the bin takes a reference of its own), then
// links them in the order given. Raises the graph error that names the
// element the bin refused, or the first pair that would not link.
void addAndLink(GstBin *bin, std::initializer_list<GstElement *> chain);

// Links the elements, already in one bin, in the order given; raises like
// addAndLink.
void linkChain(std::initializer_list<GstElement *> chain);

} // namespace zentara::detail
