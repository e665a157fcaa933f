#include "SoundAlignment.h"

#include <gst/audio/gstaudiobasesink.h>
#include <gst/audio/gstaudioclock.h>
#include <gst/audio/gstaudiodecoder.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "../Log.h"
#include "../ClockMath.h"
#include "GstPtr.h"

namespace zentara::detail {

void SoundSkewTracker::restart(std::int64_t now)
{
    m_readings.clear();
    m_quietUntil = now;
    m_started = false;
}

std::optional<std::int64_t> SoundSkewTracker::take(std::int64_t now, std::int64_t skew)
{
    if (now < m_quietUntil)
        return std::nullopt;
    while (!m_readings.empty() && now - m_readings.front().at > kKeep)
        m_readings.pop_front();
    m_readings.push_back({now, skew});
    if (now - m_readings.front().at < kSpan)
        return std::nullopt;
    std::vector<std::int64_t> skews;
    skews.reserve(m_readings.size());
    for (const Reading &r : m_readings)
        skews.push_back(r.skew);
    std::sort(skews.begin(), skews.end());
    if (skews.back() - skews.front() > kSpread)
        return std::nullopt; // the device's clock is still finding its way (held, or jumping)
    // The readings' drift: the slope of their least-squares line.
    const double n = double(m_readings.size());
    double meanAt = 0, meanSkew = 0;
    for (const Reading &r : m_readings) {
        meanAt += double(r.at - m_readings.front().at) / n;
        meanSkew += double(r.skew) / n;
    }
    double covariance = 0, variance = 0;
    for (const Reading &r : m_readings) {
        const double dt = double(r.at - m_readings.front().at) - meanAt;
        covariance += dt * (double(r.skew) - meanSkew);
        variance += dt * dt;
    }
    if (variance <= 0 || std::abs(covariance / variance) * 1e9 > kMaxDrift)
        return std::nullopt;
    const std::int64_t median = skews[skews.size() / 2];
    const std::int64_t tolerance = m_started ? kDriftTolerance : kStartTolerance;
    m_started = true;
    if (median >= -tolerance && median <= tolerance)
        return std::nullopt;
    m_readings.clear();
    m_quietUntil = now + kSettle;
    m_started = false; // the correction is checked as a start is
    return median;
}

namespace {

// The sink realigns its samples when they stand further than its alignment
// threshold from where their times put them, for longer than its discont
// wait: 40 ms and 1 s by default, which would swallow a correction. Until
// the check after a correction they are ours, small enough to carry it
// out at once.
constexpr GstClockTime kAlignmentThreshold = 250 * GST_USECOND;
static_assert(gint64(kAlignmentThreshold) < SoundSkewTracker::kStartTolerance);

std::int64_t steadyNow()
{
    return g_get_monotonic_time() * 1000;
}

GstRef<GstElement> findAudioSink(GstElement *playbin)
{
    return findInBin(playbin, [](GstElement *element) { return GST_IS_AUDIO_BASE_SINK(element); });
}

} // namespace

void SoundAligner::check(GstElement *playbin)
{
    const std::int64_t now = steadyNow();
    GstRef<GstElement> sink = findAudioSink(playbin);
    GstState state = GST_STATE_VOID_PENDING;
    if (sink)
        gst_element_get_state(sink.get(), &state, nullptr, 0);
    if (!sink || state != GST_STATE_PLAYING || sink.get() != m_sink) {
        m_tracker.restart(now);
        m_tieInternal = m_tieExternal = GST_CLOCK_TIME_NONE;
        m_sink = state == GST_STATE_PLAYING ? sink.get() : nullptr;
        m_realigning = false;
        if (sink)
            g_object_get(sink.get(), "alignment-threshold", &m_threshold, "discont-wait", &m_discontWait, nullptr);
        return;
    }
    auto *audio = GST_AUDIO_BASE_SINK(sink.get());
    if (m_realigning) {
        g_object_set(audio, "alignment-threshold", m_threshold, "discont-wait", m_discontWait, nullptr);
        m_realigning = false;
    }
    GstClock *device = audio->provided_clock;
    GstRef<GstClock> graph = GstRef<GstClock>::adopt(gst_element_get_clock(sink.get()));
    if (!device || !GST_IS_AUDIO_CLOCK(device) || !graph || graph.get() == device)
        return; // not on a foreign clock: the device's clock is the graph's
    GstClockTime internal = 0, external = 0, num = 1, denom = 1;
    gst_clock_get_calibration(device, &internal, &external, &num, &denom);
    if (internal != m_tieInternal || external != m_tieExternal) {
        // Tied anew since the last look (a start): its stream may be
        // starting this very moment; read it from the next look on.
        m_tieInternal = internal;
        m_tieExternal = external;
        m_tracker.restart(now);
        return;
    }
    const GstClockTime raw = gst_audio_clock_adjust(GST_AUDIO_CLOCK(device), gst_audio_clock_get_time(GST_AUDIO_CLOCK(device)));
    const GstClockTime at = gst_clock_get_time(graph.get());
    if (!GST_CLOCK_TIME_IS_VALID(raw) || !GST_CLOCK_TIME_IS_VALID(at) || raw < internal || at < external)
        return;
    const std::int64_t skew = clockmath::sub(std::int64_t(raw - internal), std::int64_t(at - external));
    const std::optional<std::int64_t> correction = m_tracker.take(now, skew);
    if (!correction)
        return;
    // The sound is `correction` ahead: its samples go that much later.
    const GstClockTime moved = GstClockTime(clockmath::add(std::int64_t(external), -*correction));
    gst_clock_set_calibration(device, internal, moved, num, denom);
    m_tieExternal = moved;
    g_object_set(audio, "alignment-threshold", kAlignmentThreshold, "discont-wait", GstClockTime(0), nullptr);
    m_realigning = true;
    qCDebug(lcMedia) << "sound of" << GST_OBJECT_NAME(audio) << "moved by" << double(*correction) / GST_MSECOND
                     << "ms to meet the graph's clock";
}

void keepSoundTimesExact(GstElement *decoder)
{
    constexpr GstClockTime kTolerance = 40 * GST_MSECOND;
    if (GST_IS_AUDIO_DECODER(decoder))
        gst_audio_decoder_set_tolerance(GST_AUDIO_DECODER(decoder), kTolerance);
}

} // namespace zentara::detail
