/*
 * Turns the null and FALSE results of GStreamer's factory, bin and link calls into thrown graph
 * errors. Elements come from makeElement; addAndLink puts a whole chain into the bin and then
 * hands it to linkChain. A throw undoes nothing: elements already added stay in the bin and
 * earlier links stay made.
 */
#include "Elements.h"

#include <QString>

#include "ErrorTable.h"

namespace zentara::detail {

namespace {

QString nameOf(GstElement *e)
{
    // The name comes back as a newly allocated copy, so CharPtr has to free it.
    CharPtr name(gst_element_get_name(e));
    return QString::fromUtf8(name.get());
}

QString factoryOf(GstElement *e)
{
    GstElementFactory *f = gst_element_get_factory(e); // not a new reference
    // The feature's name is borrowed and must not be freed; an element without a factory shows as
    // "?".
    return f ? QString::fromUtf8(gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(f))) : QStringLiteral("?");
}

} // namespace

GstRef<GstElement> makeElement(const char *factory, const char *name)
{
    GstElement *e = gst_element_factory_make(factory, name);
    if (!e) {
        throw graphError(hresultForError(GST_CORE_ERROR, GST_CORE_ERROR_MISSING_PLUGIN),
                         QStringLiteral("The GStreamer element \"%1\" is not available on this system.")
                             .arg(QLatin1String(factory)),
                         QStringLiteral("gst_element_factory_make(\"%1\") failed: no such element factory "
                                        "(is its plug-in installed?)")
                             .arg(QLatin1String(factory)));
    }
    // Sinking makes the handle an owner in its own right, so a later gst_bin_add takes a second
    // reference instead of claiming the floating one.
    return GstRef<GstElement>::refSink(e);
}

void addAndLink(GstBin *bin, std::initializer_list<GstElement *> chain)
{
    for (GstElement *e : chain) {
        if (!gst_bin_add(bin, e)) {
            CharPtr binName(gst_element_get_name(GST_ELEMENT(bin)));
            throw graphError(hresultForError(GST_CORE_ERROR, GST_CORE_ERROR_FAILED),
                             QStringLiteral("Could not add the element \"%1\" to the graph.").arg(nameOf(e)),
                             QStringLiteral("gst_bin_add(%1, %2 (%3)) failed: the name is taken or the "
                                            "element has a parent")
                                 .arg(QString::fromUtf8(binName.get()), nameOf(e), factoryOf(e)));
        }
    }
    // Linking waits until every element is in the bin, because linkChain relies on their shared
    // parent.
    linkChain(chain);
}

void linkChain(std::initializer_list<GstElement *> chain)
{
    GstElement *previous = nullptr;
    for (GstElement *e : chain) {
        // The first element has no predecessor, so a chain of none or one links nothing; A, B, C
        // links A to B, then B to C.
        if (previous && !gst_element_link(previous, e)) {
            throw graphError(hresultForError(GST_CORE_ERROR, GST_CORE_ERROR_NEGOTIATION),
                             QStringLiteral("Could not link the element \"%1\" to \"%2\".")
                                 .arg(nameOf(previous), nameOf(e)),
                             QStringLiteral("gst_element_link(%1 (%2), %3 (%4)) failed: no compatible pads")
                                 .arg(nameOf(previous), factoryOf(previous), nameOf(e), factoryOf(e)));
        }
        previous = e;
    }
}

} // namespace zentara::detail
