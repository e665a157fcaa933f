// The follow channel's readers on any bytes: a master's session reading a
// follower's stream never accepts a frame it did not get from the key's
// holder (here nobody has sealed any), never reads past what it was given,
// and a timeline body either decodes to what encodes back to it or is
// refused.
#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"
#include "follow/FollowWire.h"

using zentara::fuzz::check;
using namespace zentara::follow;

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

    if (const std::optional<Timeline> t = decodeTimeline(input))
        check(encodeTimeline(*t) == input);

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
