// The follow channel's readers and a follower's handling of what they let
// through, on any bytes: a master's session reading a follower's stream
// never accepts a frame it did not get from the key's holder (here nobody
// has sealed any) and never reads past what it was given; a timeline body
// either decodes to what encodes back to it or is refused; and whatever
// timeline decodes, with whatever the follower's own graph and clocks say,
// the follower's plan and its clock check run without an overflow (the
// fuzzer runs under UndefinedBehaviorSanitizer) and ask for no position
// outside the media.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "FuzzSupport.h"
#include "follow/ClockCheck.h"
#include "follow/FollowPlan.h"
#include "follow/FollowWire.h"

using zentara::fuzz::check;
using namespace zentara;
using namespace zentara::follow;

namespace {

// Reads the input's bytes after the timeline body as the follower's side.
struct Bytes {
    const std::uint8_t *data;
    std::size_t size;
    std::size_t at = 0;

    std::int64_t next64()
    {
        std::uint64_t v = 0;
        for (int i = 0; i < 8; ++i)
            v = (v << 8) | (at < size ? data[at++] : 0);
        return static_cast<std::int64_t>(v);
    }
    std::uint8_t next8() { return at < size ? data[at++] : 0; }
};

void planFor(const Timeline &t, Bytes &rest)
{
    OwnGraph own;
    const std::uint8_t flags = rest.next8();
    own.state = static_cast<OwnGraph::State>(flags % 3);
    if (flags & 0x04)
        own.duration = rest.next64();
    if (flags & 0x08)
        own.anchor = PlayAnchor{rest.next64(), ClockTime(rest.next64())};
    own.settling = flags & 0x10;
    own.atEnd = flags & 0x20;
    own.clockSynced = flags & 0x40;
    std::optional<Timeline> applied;
    if (flags & 0x80) {
        applied = t;
        applied->position = rest.next64();
        applied->clock = rest.next64();
    }
    const ClockTime now(rest.next64());
    const Step step = plan(t, applied, own, now);
    if (step.kind == Step::Kind::Show) {
        check(step.position >= 0 && step.position <= kMaxMediaPosition);
        // A pause due at an instant: how far ahead the graph counts it.
        check(step.at.count() >= 0 && step.at.count() <= kMaxClock);
        (void)clockmath::sub(step.at, now);
    }
    if (step.kind == Step::Kind::Run) {
        // What the graph then computes from it: the frame to preroll and
        // the instant it is due.
        const ClockTime at = std::max(clockmath::add(now, ClockTime(std::chrono::milliseconds(1500))), step.anchor.clock);
        const Position target = positionAt(step.anchor, at);
        const ClockTime due = clockmath::add(timelineOrigin(step.anchor), ClockTime(clockmath::positionToNs(target)));
        (void)due;
    }
}

void checkClockWith(const TimelineMessage &m, Bytes &rest)
{
    ClockCheck clocks;
    for (int i = 0; i < 4; ++i) {
        ClockCheck::Reading r;
        r.sent = ClockTime(m.sent);
        r.heard = ClockTime(rest.next64());
        if (rest.next8() & 1)
            r.held = ClockTime(rest.next64());
        r.roundTrip = ClockTime(rest.next64());
        r.at = std::chrono::milliseconds(rest.next64() / 1'000'000);
        clocks.check(r);
        (void)clocks.allowed(r);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));

    Session master(QByteArray(32, 'k'), Role::Master, QByteArray(16, 'm'), QByteArray(16, 'f'));
    QByteArray buffer = input;
    Session::Message taken;
    QString refusal;
    const Session::Result r = master.take(buffer, taken, refusal);
    check(r != Session::Result::Message);
    check(r != Session::Result::Refused || !refusal.isEmpty());
    check(buffer == input); // nothing is taken without a message

    if (const std::optional<TimelineMessage> t = decodeTimeline(input))
        check(encodeTimeline(*t) == input);
    if (const std::optional<std::chrono::nanoseconds> cost = decodeReport(input))
        check(encodeReport(*cost) == input && *cost >= std::chrono::nanoseconds(0) && *cost <= kMaxReportedCost);

    // The first bytes as a timeline body, the rest as what the follower
    // itself reads.
    constexpr std::size_t kBody = kTimelineSize;
    if (size >= kBody) {
        if (const std::optional<TimelineMessage> t = decodeTimeline(input.first(kBody))) {
            Bytes rest{data + kBody, size - kBody};
            planFor(t->timeline, rest);
            checkClockWith(*t, rest);
        }
    }

    // What a peer with the key seals, the other side reads back exactly.
    Session follower(QByteArray(32, 'k'), Role::Follower, QByteArray(16, 'm'), QByteArray(16, 'f'));
    const QByteArray body = input.left(kMaxFrameSize - kHeaderSize - kMacSize);
    QByteArray frame = follower.seal(MessageType::Timeline, body);
    Session::Message message;
    QString why;
    check(master.take(frame, message, why) == Session::Result::Message);
    check(message.body == body && frame.isEmpty());
    return 0;
}
