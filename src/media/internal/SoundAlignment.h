#pragma once
// The sound of a graph that runs on a clock other than its sound device's
// (follow mode: every program on one shared timeline).
//
// An audio sink on a foreign clock ties its device's clock to the graph's
// once, at each switch to playing, by reading both, and is not slaved
// after that (GStreamer's own slaving, on a loaded machine, can take a bad
// reading for a skew of hours and drop every sample). The device's reading
// at the tie can be wrong: PulseAudio's stream time runs on while the
// stream waits for its first start, so the first sound of a program starts
// late by as long as it waited (up to seconds), differently per program.
//
// So the UI thread reads the device's clock against the graph's a few
// times a second while the graph plays, never within a read of a start
// (PulseAudio, read just as a stream starts, can answer a time years ahead
// and keeps answering it). Once a third of a second of readings agrees,
// and does not drift, a skew beyond a small tolerance is taken back in one
// step: the tie moves, and the sink realigns the samples it writes next.
#include <gst/gst.h>

#include <cstdint>
#include <deque>
#include <optional>

namespace zentara::detail {

// The decisions alone, in ns: no clock, no sink.
class SoundSkewTracker {
public:
    // Readings that agree to within this are one skew...
    static constexpr std::int64_t kSpread = 1'000'000;
    // ...when they cover this much time...
    static constexpr std::int64_t kSpan = 300'000'000;
    // ...and do not drift by more than this many ns a second: a sound
    // server's clock, for a few seconds after a flush, can run fast by
    // parts per thousand while the sound itself plays at its rate.
    static constexpr double kMaxDrift = 1'000'000;
    // Older readings are dropped.
    static constexpr std::int64_t kKeep = 400'000'000;
    // The first skew after a start or a correction is corrected beyond this.
    static constexpr std::int64_t kStartTolerance = 500'000;
    // Later ones, the drift of the device against the graph, beyond this:
    // a sound server's clock wanders by a few hundred parts per million
    // around the rate it really plays at, and every correction is a skip.
    static constexpr std::int64_t kDriftTolerance = 1'000'000;
    // After a correction the sink realigns within its discont wait; the
    // readings from before that belong to the old tie.
    static constexpr std::int64_t kSettle = 200'000'000;

    // The sound started anew (a start, a flush, a realignment): readings
    // from before mean nothing now.
    void restart(std::int64_t now);
    // One reading at `now` (a steady clock): the device's clock minus the
    // graph's since their tie. Answers the correction to ask for, if any:
    // the sound is that far ahead of the graph (negative: behind it).
    std::optional<std::int64_t> take(std::int64_t now, std::int64_t skew);

private:
    struct Reading {
        std::int64_t at;
        std::int64_t skew;
    };
    std::deque<Reading> m_readings;
    std::int64_t m_quietUntil = INT64_MIN; // readings before this are ignored
    bool m_started = false;                // the skew since the start or correction was checked
};

// Keeps the sound of one graph on its clock, as above; UI thread.
class SoundAligner {
public:
    // How often check() is to be called while the graph plays.
    static constexpr int kCheckMs = 50;
    // One look at `playbin`'s audio sink: a reading, and a correction if due.
    void check(GstElement *playbin);

private:
    SoundSkewTracker m_tracker;
    GstElement *m_sink = nullptr;             // the sink read last (compared only, never dereferenced)
    GstClockTime m_tieInternal = GST_CLOCK_TIME_NONE; // the tie seen last
    GstClockTime m_tieExternal = GST_CLOCK_TIME_NONE;
    bool m_realigning = false;   // the sink has our alignment threshold
    GstClockTime m_threshold = 0;   // the sink's own
    GstClockTime m_discontWait = 0; // the sink's own
};

// After a correction the sink realigns its samples on a jump in their times
// of a fraction of a millisecond, or the correction would be swallowed. An
// audio decoder passes on its container's times, which are rounded (to the
// millisecond in Matroska): `decoder`, a GstAudioDecoder, counts its samples
// from its first time on instead, as long as the container's times stay
// within the sink's usual threshold of that count.
void keepSoundTimesExact(GstElement *decoder);

} // namespace zentara::detail
