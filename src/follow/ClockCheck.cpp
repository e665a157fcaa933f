#include "ClockCheck.h"

#include <algorithm>

namespace zentara::follow {

ClockTime ClockCheck::allowed(const Reading &r) const
{
    return clockmath::add(std::max(r.roundTrip, ClockTime(0)), ClockTime(kMargin));
}

ClockCheck::Verdict ClockCheck::check(const Reading &r)
{
    m_offset = clockmath::sub(r.heard, r.sent);
    const ClockTime bound = allowed(r);
    const bool early = m_offset < -ClockTime(kMargin); // before the master read it: never right
    const bool late = m_offset > bound;
    while (!m_late.empty() && r.at - m_late.front().first > kWindow)
        m_late.pop_front();
    m_late.emplace_back(r.at, late);
    if (early)
        return Verdict::Hold;
    if (!late)
        return Verdict::Adopt;
    if (!r.held)
        return Verdict::Hold; // nothing to compare with: wait for a reading in time
    // A late reading of a heard clock that agrees with the held one is the
    // follower's own lateness (a blocked thread, a stopped process)...
    if (clockmath::abs(clockmath::sub(r.heard, *r.held)) > ClockTime(kStep))
        return Verdict::Hold;
    // ...unless every reading of the last moments was late: a clock that
    // walks away in small steps.
    const bool allLate = m_late.size() >= 3
        && std::all_of(m_late.begin(), m_late.end(), [](const auto &l) { return l.second; });
    return allLate ? Verdict::Hold : Verdict::Adopt;
}

} // namespace zentara::follow
