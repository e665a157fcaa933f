#pragma once
// Where in an MPEG program stream each key frame can be read from. The
// demuxer seeks to the pack whose clock reference is the time asked, and
// the packs run ahead of the pictures they carry by up to a second, by an
// amount that changes with the pictures' sizes: an exact seek aimed early
// enough for any of them read up to a second more than its target's key
// frame needs. Here the bytes the demuxer pulls are read as it reads them:
// for each video packet whose time is a key frame's (a packet's time is
// that of the first picture that starts in it), the clock reference of the
// pack it lies in. A seek whose target lies at or after such a key frame
// reads from that pack.
#include <gst/gst.h>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace zentara::detail {

// One demuxer's, shared by its streaming thread (which notes) and the UI
// thread (which asks before a seek).
class KeyFramePacks {
public:
    // The key frame at `pts` (the demuxer's buffer time) starts in a pack
    // whose clock reference is `scr` (in ns as well).
    void note(GstClockTime pts, GstClockTime scr);
    // The demuxer's buffer times run this far ahead of its stream times.
    void setStreamOffset(gint64 offset);
    // The stream time to read from for a target at stream time `target`:
    // the pack of the latest key frame noted at or before it.
    std::optional<gint64> readFor(gint64 target) const;

private:
    static constexpr std::size_t kMax = 200'000; // a film's worth at two a second is far below
    mutable std::mutex m_lock;
    std::map<GstClockTime, GstClockTime> m_packs; // m_lock; key frame -> its pack's clock reference
    std::optional<gint64> m_offset;               // m_lock
};

// Reads the packs of a program stream from the blocks the demuxer pulls,
// in the order it pulls them; a block that does not follow the one before
// (the demuxer's own scans, a seek) starts afresh at the next pack header.
// The demuxer's streaming thread (or a seek's, holding its stream lock).
class PackReader {
public:
    explicit PackReader(std::shared_ptr<KeyFramePacks> found) : m_found(std::move(found)) {}
    void read(guint64 offset, const guint8 *data, gsize size);

private:
    // Reads the whole units at the start of `data`: the bytes used.
    gsize parse(const guint8 *data, gsize size);
    void videoPacket(const guint8 *packet, gsize size);

    std::shared_ptr<KeyFramePacks> m_found;
    std::optional<guint64> m_next;     // the offset that follows the last block
    bool m_synced = false;             // at the start of a unit
    guint64 m_skip = 0;                // the rest of a packet that runs on past the block
    std::optional<GstClockTime> m_scr; // the current pack's clock reference
    std::vector<guint8> m_held;        // the head of a unit cut by the block's end
};

// The key frame packs of `demuxer`'s stream, made with the first call
// (readPacks, on the thread that adds the demuxer); the demuxer keeps them.
std::shared_ptr<KeyFramePacks> keyFramePacksOf(GstElement *demuxer);

// Reads the packs an MPEG program stream demuxer (just added) pulls, into
// its KeyFramePacks.
void readPacks(GstElement *demuxer);

// Keeps the demuxer's KeyFramePacks told of how its buffer times map to
// stream times, from the segments on its video pad `pad`.
void followStreamOffset(GstPad *pad, GstElement *demuxer);

} // namespace zentara::detail
