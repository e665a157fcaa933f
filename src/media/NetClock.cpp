// GLib's headers first: Qt's "signals" keyword breaks GIO's.
#include <gst/net/net.h>

#include "NetClock.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "Errors.h"
#include "internal/GstPtr.h"
#include "internal/SharedClockImpl.h"

namespace zentara {

using detail::GstRef;

SharedClock::SharedClock(std::unique_ptr<Impl> impl) : d(std::move(impl)) {}
SharedClock::~SharedClock() = default;

std::shared_ptr<SharedClock> SharedClock::publish(const QString &address, quint16 port)
{
    detail::ensureGstInitialized();
    auto impl = std::make_unique<Impl>();
    // The system clock is monotonic by default: the same clock on the
    // machine whichever process (or restarted master) serves it.
    impl->clock = GstRef<GstClock>::adopt(gst_system_clock_obtain());
    // Served on a port no other socket of this machine can share.
    impl->server = std::make_unique<detail::ClockServer>(impl->clock.get(), address, port);
    impl->port = impl->server->port();
    return std::shared_ptr<SharedClock>(new SharedClock(std::move(impl)));
}

std::shared_ptr<SharedClock> SharedClock::follow(const QString &host, quint16 port)
{
    detail::ensureGstInitialized();
    auto impl = std::make_unique<Impl>();
    const QByteArray h = host.toUtf8();
    // A new clock is floating: take it over.
    impl->heard = GstRef<GstClock>::refSink(gst_net_client_clock_new("HeardClock", h.constData(), port, 0));
    if (!impl->heard)
        throw Exception(QStringLiteral("The clock at %1:%2 could not be followed.").arg(host).arg(port));
    // The graphs' clock: this machine's monotonic clock, calibrated onto the
    // heard one reading by adopted reading.
    impl->clock = GstRef<GstClock>::refSink(GST_CLOCK(g_object_new(
        GST_TYPE_SYSTEM_CLOCK, "name", "FollowedClock", "clock-type", GST_CLOCK_TYPE_MONOTONIC, nullptr)));
    impl->port = port;
    return std::shared_ptr<SharedClock>(new SharedClock(std::move(impl)));
}

ClockTime SharedClock::now() const
{
    return ClockTime(static_cast<std::int64_t>(std::min<GstClockTime>(gst_clock_get_time(d->clock.get()), G_MAXINT64)));
}

bool SharedClock::synced() const
{
    return d->server || d->calibrated;
}

quint16 SharedClock::servedPort() const
{
    return d->port;
}

std::optional<ClockTime> SharedClock::heard() const
{
    if (!d->heard || !gst_clock_is_synced(d->heard.get()))
        return std::nullopt;
    const GstClockTime t = gst_clock_get_time(d->heard.get());
    if (!GST_CLOCK_TIME_IS_VALID(t) || t > GstClockTime(G_MAXINT64))
        return std::nullopt;
    return ClockTime(static_cast<std::int64_t>(t));
}

void SharedClock::sample()
{
    if (!d->heard || !gst_clock_is_synced(d->heard.get()))
        return;
    const GstClockTime internal = gst_clock_get_internal_time(d->clock.get());
    const GstClockTime heard = gst_clock_get_time(d->heard.get());
    if (!GST_CLOCK_TIME_IS_VALID(internal) || !GST_CLOCK_TIME_IS_VALID(heard) || heard > GstClockTime(G_MAXINT64))
        return;
    if (d->pending.size() < 1024)
        d->pending.emplace_back(internal, heard);
}

void SharedClock::discard()
{
    d->pending.clear();
}

void SharedClock::adopt()
{
    if (!d->heard)
        return;
    sample();
    auto &adopted = d->adopted;
    for (const auto &reading : d->pending) {
        if (adopted.empty() || reading.first > adopted.back().first)
            adopted.push_back(reading);
    }
    d->pending.clear();
    if (adopted.empty())
        return;
    const GstClockTime now = adopted.back().first;
    constexpr GstClockTime kRateBaseline = 30 * GST_SECOND;
    constexpr GstClockTime kRateShortest = 5 * GST_SECOND;
    constexpr GstClockTime kEnds = GST_SECOND;         // averaged at each end of the baseline
    constexpr GstClockTime kOffsetWindow = 2 * GST_SECOND;
    while (adopted.size() > 1 && now - adopted.front().first > kRateBaseline)
        adopted.pop_front();

    // The rate: the heard clock's advance over this machine's between the
    // means of the first and the last second of the baseline.
    double rate = 1.0;
    if (now - adopted.front().first >= kRateShortest) {
        auto mean = [&](bool first) {
            double internal = 0, heard = 0;
            int n = 0;
            for (const auto &[i, h] : adopted) {
                if (first ? i - adopted.front().first <= kEnds : now - i <= kEnds) {
                    internal += double(i - adopted.front().first);
                    heard += double(h - adopted.front().second);
                    ++n;
                }
            }
            return std::pair{internal / n, heard / n};
        };
        const auto [i0, h0] = mean(true);
        const auto [i1, h1] = mean(false);
        if (i1 > i0)
            rate = (h1 - h0) / (i1 - i0);
        // Clocks of two machines differ by parts per million: a wider rate
        // means the readings were not of one clock; take none.
        if (rate > 1.0005 || rate < 0.9995)
            rate = 1.0;
    }
    // The offset: the median over the last seconds of what each reading
    // says the heard clock reads now.
    std::vector<gint64> says;
    for (auto it = adopted.rbegin(); it != adopted.rend() && now - it->first <= kOffsetWindow; ++it)
        says.push_back(gint64(it->second) + gint64(double(now - it->first) * rate));
    std::nth_element(says.begin(), says.begin() + says.size() / 2, says.end());
    GstClockTime external = GstClockTime(std::max<gint64>(0, says[says.size() / 2]));
    // GStreamer's client clock, early on behind a jittery link, now and then
    // runs away by tens of milliseconds for a second or two and comes back;
    // its readings then pass the check against the timeline (which allows a
    // round trip and a margin) and would carry the picture along. Two
    // machines' clocks part by parts per million, so once calibrated the
    // graphs' clock moves by at most kMaxSlew of the time since the last
    // adoption; a difference that lasts kStepAfter is a real one (the master
    // machine started again) and is taken whole.
    constexpr double kMaxSlew = 0.002;
    constexpr GstClockTime kStepAfter = 5 * GST_SECOND;
    if (d->calibrated && now > d->lastAdopted) {
        GstClockTime internal = 0, was = 0, num = 0, denom = 0;
        gst_clock_get_calibration(d->clock.get(), &internal, &was, &num, &denom);
        const auto current = gint64(std::min<GstClockTime>(
            gst_clock_adjust_with_calibration(d->clock.get(), now, internal, was, num, denom), G_MAXINT64));
        const gint64 step = gint64(external) - current;
        const auto allowed = gint64(double(now - d->lastAdopted) * kMaxSlew);
        if (std::abs(step) <= allowed) {
            d->apartSince.reset();
        } else {
            if (!d->apartSince)
                d->apartSince = now;
            if (now - *d->apartSince < kStepAfter)
                external = GstClockTime(std::max<gint64>(0, current + (step > 0 ? allowed : -allowed)));
            else
                d->apartSince.reset();
        }
    }
    d->lastAdopted = now;
    constexpr GstClockTime kDenom = 1'000'000'000;
    gst_clock_set_calibration(d->clock.get(), now, external, GstClockTime(double(kDenom) * rate + 0.5), kDenom);
    d->calibrated = true;
}

} // namespace zentara
