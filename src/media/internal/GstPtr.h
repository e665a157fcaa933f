#pragma once
// Owning handles for GLib/GStreamer references. Every adoption site says
// whether the handle takes over a reference the caller already owns (adopt)
// or takes a new one (ref / refSink for floating objects).
#include <gst/gst.h>
#include <memory>
#include <type_traits>

namespace zentara::detail {

struct GstObjectUnref {
    void operator()(gpointer p) const { gst_object_unref(p); }
};
struct GstMiniObjectUnref {
    void operator()(GstMiniObject *p) const { gst_mini_object_unref(p); }
    void operator()(GstMessage *p) const { gst_message_unref(p); }
    void operator()(GstCaps *p) const { gst_caps_unref(p); }
    void operator()(GstQuery *p) const { gst_query_unref(p); }
    void operator()(GstSample *p) const { gst_sample_unref(p); }
    void operator()(GstEvent *p) const { gst_event_unref(p); }
};
struct GErrorFree {
    void operator()(GError *e) const { g_error_free(e); }
};
struct GFree {
    void operator()(gpointer p) const { g_free(p); }
};
struct GstClockIdUnref {
    void operator()(GstClockID id) const { gst_clock_id_unref(id); }
};
struct GObjectUnref {
    void operator()(gpointer p) const { g_object_unref(p); }
};
struct GstIteratorFree {
    void operator()(GstIterator *it) const { gst_iterator_free(it); }
};

// A GstObject subclass (GstElement, GstBus, GstPad, GstBin...).
template <typename T>
class GstRef {
public:
    GstRef() = default;
    // Takes over a reference the caller owns (a "transfer full" return).
    static GstRef adopt(T *p) { return GstRef(p); }
    // Takes a new reference, sinking a floating one.
    static GstRef refSink(T *p) { return GstRef(p ? static_cast<T *>(gst_object_ref_sink(p)) : nullptr); }
    // Takes a new reference to an object someone else owns.
    static GstRef ref(T *p) { return GstRef(p ? static_cast<T *>(gst_object_ref(p)) : nullptr); }

    T *get() const { return m_p.get(); }
    T *release() { return m_p.release(); }
    explicit operator bool() const { return bool(m_p); }
    void reset() { m_p.reset(); }

private:
    explicit GstRef(T *p) : m_p(p) {}
    std::unique_ptr<T, GstObjectUnref> m_p;
};

using MessagePtr = std::unique_ptr<GstMessage, GstMiniObjectUnref>;
using CapsPtr = std::unique_ptr<GstCaps, GstMiniObjectUnref>;
using QueryPtr = std::unique_ptr<GstQuery, GstMiniObjectUnref>;
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;
using CharPtr = std::unique_ptr<gchar, GFree>;
using ClockIdPtr = std::unique_ptr<std::remove_pointer_t<GstClockID>, GstClockIdUnref>; // GstClockID is a gpointer
// A plain GObject (a GSocket, a GCancellable...), owning one reference.
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// The first element anywhere inside `bin`, its bins' elements included, that
// `match` (a callable taking a GstElement *) takes; none if no element does.
// A bin changed meanwhile is looked through again from its start.
template <typename Match>
GstRef<GstElement> findInBin(GstElement *bin, const Match &match)
{
    const std::unique_ptr<GstIterator, GstIteratorFree> it(gst_bin_iterate_recurse(GST_BIN(bin)));
    const GCompareFunc differs = [](gconstpointer item, gconstpointer data) -> gint {
        GstElement *element = GST_ELEMENT(g_value_get_object(static_cast<const GValue *>(item)));
        return (*static_cast<const Match *>(data))(element) ? 0 : 1;
    };
    GValue found = G_VALUE_INIT;
    if (!gst_iterator_find_custom(it.get(), differs, &found, const_cast<Match *>(&match)))
        return {};
    GstRef<GstElement> element = GstRef<GstElement>::ref(GST_ELEMENT(g_value_get_object(&found)));
    g_value_unset(&found);
    return element;
}

// gst_init once per process (idempotent; any thread).
void ensureGstInitialized();

} // namespace zentara::detail
