#include "Mpeg4Times.h"

#include <gst/base/gstbitreader.h>
#include <gst/base/gstbytereader.h>

namespace zentara::detail {

namespace {

constexpr guint8 kVopStartCode = 0xB6;
constexpr gint64 kSecond = GST_SECOND;

// a mod 1 s, in 0 .. 1 s.
gint64 withinSecond(gint64 a)
{
    return (a % kSecond + kSecond) % kSecond;
}

bool isVolStartCode(guint8 code)
{
    return code >= 0x20 && code <= 0x2F;
}

// The offsets of the start codes (00 00 01 xx) in data, one after another.
class StartCodes {
public:
    StartCodes(const guint8 *data, gsize size) : m_data(data), m_size(size) {}
    // The next start code's offset, or -1.
    gint64 next()
    {
        if (m_from + 4 > m_size)
            return -1;
        GstByteReader reader = GST_BYTE_READER_INIT(m_data, static_cast<guint>(m_size));
        const gint64 at = gst_byte_reader_masked_scan_uint32(&reader, 0xffffff00, 0x00000100, m_from,
                                                             static_cast<guint>(m_size - m_from));
        if (at < 0 || static_cast<gsize>(at) + 4 > m_size)
            return -1;
        m_from = static_cast<guint>(at) + 4;
        return at;
    }

private:
    const guint8 *m_data;
    gsize m_size;
    guint m_from = 0;
};

bool skip(GstBitReader *r, guint bits)
{
    return gst_bit_reader_skip(r, bits);
}

bool read(GstBitReader *r, guint bits, guint32 *value)
{
    return gst_bit_reader_get_bits_uint32(r, value, bits);
}

// vop_time_increment_resolution of the video_object_layer() that starts
// after its start code at `vol` (ISO/IEC 14496-2, 6.2.3); 0 when it cannot
// be read.
guint volResolution(const guint8 *vol, gsize size)
{
    GstBitReader r = GST_BIT_READER_INIT(vol, static_cast<guint>(size));
    guint32 v = 0;
    guint32 verid = 1;
    if (!skip(&r, 1) || !read(&r, 8, &v)) // random_accessible_vol, video_object_type_indication
        return 0;
    if (v == 0x12) // fine granularity scalable: another syntax
        return 0;
    if (!read(&r, 1, &v)) // is_object_layer_identifier
        return 0;
    if (v && (!read(&r, 4, &verid) || !skip(&r, 3)))
        return 0;
    if (!read(&r, 4, &v)) // aspect_ratio_info
        return 0;
    if (v == 0xF && !skip(&r, 16)) // par_width, par_height
        return 0;
    if (!read(&r, 1, &v)) // vol_control_parameters
        return 0;
    if (v) {
        if (!skip(&r, 3) || !read(&r, 1, &v)) // chroma_format, low_delay, vbv_parameters
            return 0;
        if (v && !skip(&r, 79)) // bit rate, buffer size and occupancy with their markers
            return 0;
    }
    guint32 shape = 0;
    if (!read(&r, 2, &shape)) // video_object_layer_shape
        return 0;
    if (shape == 3 && verid != 1 && !skip(&r, 4)) // grayscale: video_object_layer_shape_extension
        return 0;
    guint32 marker = 0;
    guint32 resolution = 0;
    if (!read(&r, 1, &marker) || marker != 1 || !read(&r, 16, &resolution) || !read(&r, 1, &marker) || marker != 1)
        return 0;
    return resolution;
}

} // namespace

void Mpeg4Times::readConfiguration(const guint8 *data, gsize size)
{
    StartCodes codes(data, size);
    for (gint64 at = codes.next(); at >= 0; at = codes.next()) {
        if (!isVolStartCode(data[at + 3]))
            continue;
        if (const guint resolution = volResolution(data + at + 4, size - at - 4)) {
            m_resolution = resolution;
            // As many bits as it takes to count to resolution - 1, at least one.
            m_incrementBits = 1;
            while (m_incrementBits < 16 && (1u << m_incrementBits) < resolution)
                ++m_incrementBits;
        }
    }
}

std::optional<gint64> Mpeg4Times::vopTime(const guint8 *vop, gsize size) const
{
    GstBitReader r = GST_BIT_READER_INIT(vop, static_cast<guint>(size));
    guint32 v = 0;
    if (!skip(&r, 2)) // vop_coding_type
        return std::nullopt;
    do { // modulo_time_base: whole seconds, counted in ones
        if (!read(&r, 1, &v))
            return std::nullopt;
    } while (v);
    guint32 marker = 0;
    guint32 increment = 0;
    if (!read(&r, 1, &marker) || marker != 1 || !read(&r, m_incrementBits, &increment) || increment >= m_resolution)
        return std::nullopt;
    return static_cast<gint64>(gst_util_uint64_scale(increment, GST_SECOND, m_resolution));
}

std::optional<GstClockTime> Mpeg4Times::presentationTime(const guint8 *data, gsize size, GstClockTime dts,
                                                         GstClockTime duration)
{
    if (!GST_CLOCK_TIME_IS_VALID(dts))
        return std::nullopt;
    std::optional<gint64> within;
    int vops = 0;
    StartCodes codes(data, size);
    for (gint64 at = codes.next(); at >= 0; at = codes.next()) {
        const guint8 code = data[at + 3];
        if (isVolStartCode(code)) {
            readConfiguration(data + at, size - at);
        } else if (code == kVopStartCode && m_resolution) {
            ++vops;
            within = vopTime(data + at + 4, size - at - 4);
        }
    }
    if (vops != 1 || !within)
        return std::nullopt;
    const gint64 decode = static_cast<gint64>(dts);
    if (!m_secondStart)
        m_secondStart = withinSecond(*within - decode);
    // The frame's time within its second on the container's timeline, then
    // the second nearest to the decode time (frames are reordered by far
    // less than half a second).
    const gint64 offset = withinSecond(*within - *m_secondStart);
    const gint64 nearest = decode - offset + kSecond / 2;
    gint64 pts = nearest - withinSecond(nearest) + offset;
    if (GST_CLOCK_TIME_IS_VALID(duration) && duration > 0) {
        // The whole number of slots the frame is shown after it is decoded.
        const auto slot = static_cast<gint64>(duration);
        const gint64 away = pts - decode;
        const gint64 slots = away >= 0 ? (away + slot / 2) / slot : -((-away + slot / 2) / slot);
        pts = decode + slots * slot;
    }
    if (pts < 0)
        return std::nullopt;
    return static_cast<GstClockTime>(pts);
}

bool isMpeg4Part2(const GstCaps *caps)
{
    if (!caps || gst_caps_is_empty(caps))
        return false;
    const GstStructure *s = gst_caps_get_structure(caps, 0);
    gint version = 0;
    gboolean system = FALSE;
    if (gst_structure_has_name(s, "video/mpeg"))
        return gst_structure_get_int(s, "mpegversion", &version) && version == 4
               && !(gst_structure_get_boolean(s, "systemstream", &system) && system);
    if (gst_structure_has_name(s, "video/x-divx"))
        return gst_structure_get_int(s, "divxversion", &version) && version >= 4;
    return gst_structure_has_name(s, "video/x-xvid");
}

} // namespace zentara::detail
