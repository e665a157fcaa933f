#pragma once
// The control channel's wire format (documented in the README, "Follow
// mode"). Each side opens with a hello (magic and a fresh random nonce; the
// follower's, which comes first, also proves the key); every later frame is
// authenticated with HMAC-SHA256 under a key for this connection only,
// derived from the pre-shared key and both nonces, and carries a counter
// that must go up by exactly one per frame.
#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <chrono>
#include <cstdint>
#include <optional>

#include "media/ClockMath.h"

namespace zentara::follow {

inline constexpr char kMagic[] = "ZNTRFOL2"; // 8 bytes on the wire
inline constexpr char kOldMagic[] = "ZNTRFOL1"; // an older release's
inline constexpr int kMagicSize = 8;
inline constexpr int kNonceSize = 16;
inline constexpr int kHelloSize = kMagicSize + kNonceSize; // the master's
inline constexpr int kMacSize = 32;
// The follower's: magic, nonce, the follower's wall clock (ms since the
// epoch) and an HMAC of them under the key.
inline constexpr int kFollowerHelloSize = kHelloSize + 8 + kMacSize;
inline constexpr int kHeaderSize = 4 + 8 + 1; // length, counter, type
inline constexpr int kMaxFrameSize = 512;     // the whole frame, length included

enum class Role : char { Master = 'M', Follower = 'F' };

enum class MessageType : std::uint8_t {
    Join = 1,     // follower -> master, first frame: proves the key
    Timeline = 2, // master -> follower: where the master is
    Report = 3,   // follower -> master: what a lock onto a timeline took it
    Opened = 4,   // follower -> master: what opening the master's new file and the lock onto it took
};

// The master's hello, with a new random nonce (QRandomGenerator::system()).
QByteArray makeHello();
// The nonce of a master's hello; absent when it is not one.
std::optional<QByteArray> parseHello(QByteArrayView hello);

// The follower's hello, with a new random nonce: it proves the key in the
// first bytes of a connection, before any answer, so a master can tell a
// follower from a peer without the key at once. `wallMs` is the follower's
// wall clock, which bounds how long the hello can be replayed.
QByteArray makeFollowerHello(const QByteArray &key, std::int64_t wallMs);
struct FollowerHello {
    QByteArray nonce;
    std::int64_t wallMs = 0;
};
// A follower's hello checked against `key`; absent (with the reason in
// `why`) when it is not one of this release or does not prove the key.
std::optional<FollowerHello> parseFollowerHello(QByteArrayView hello, const QByteArray &key, QString &why);

// One connection's authentication state, for one side of it.
class Session {
public:
    Session(const QByteArray &key, Role self, const QByteArray &masterNonce, const QByteArray &followerNonce);

    // A whole frame carrying `body`, counted and authenticated.
    QByteArray seal(MessageType type, const QByteArray &body);

    struct Message {
        MessageType type;
        QByteArray body;
    };
    enum class Result { Incomplete, Message, Refused };
    // Takes the first whole frame out of `buffer`. Refused (with the reason
    // in `why`) for a frame of a wrong size, a wrong authentication code or
    // an unexpected counter; the connection is then to be closed.
    Result take(QByteArray &buffer, Message &out, QString &why);

private:
    QByteArray mac(Role from, QByteArrayView counterTypeBody) const;

    QByteArray m_key; // this connection's key
    Role m_self;
    std::uint64_t m_sent = 0;     // counter of the last frame sent
    std::uint64_t m_received = 0; // counter of the last frame accepted
};

// Where the master is. Running: the frame at `position` is shown at the shared
// clock's instant `clock` (ns); an instant still ahead is a change scheduled
// for it, and until then the frame shown before stays. Paused, Stopped: the
// graph shows the frame at `position`; a paused `clock` other than 0 is the
// instant the pause is due, the frame at `position` being the one the
// running timeline shows then; a stopped `clock` other than 0 is the same
// for a stop. Ended: the master's media ended at `position`. Opening: the
// master holds its frame and opens its file number `file`, entry `entry`;
// what it shows of it is said next.
struct Timeline {
    enum class State : std::uint8_t { NoFile = 0, Stopped = 1, Paused = 2, Running = 3, Ended = 4, Opening = 5 };
    State state = State::NoFile;
    std::uint32_t file = 0; // counts the files the master opened
    Position position = 0;
    std::int64_t clock = 0; // Running, Paused and Stopped only; 0 otherwise
    std::optional<Position> duration; // absent: the master does not know it
    std::uint32_t entry = 0; // the playlist entry playing, from 0 (0: a single file)

    bool operator==(const Timeline &) const = default;
};

// The documented ranges of a timeline's values: a position or a duration
// of up to 10^15 units (about three years), an instant of the shared clock
// of up to 2^62 ns (about 146 years of the machine's uptime), an entry
// number that is an int. Within them no sum or difference of two values
// overflows.
inline constexpr Position kMaxMediaPosition = 1'000'000'000'000'000;
inline constexpr std::int64_t kMaxClock = std::int64_t(1) << 62;
inline constexpr std::uint32_t kMaxEntry = 0x7fff'ffff;

// The size of a timeline's body; new fields go at its end.
inline constexpr int kTimelineSize = 1 + 4 + 8 + 8 + 8 + 8 + 4;

// A timeline as sent: with the master's reading of the shared clock at the
// moment of sending, which lets a follower check the clock it hears on UDP
// against the authenticated channel.
struct TimelineMessage {
    Timeline timeline;
    std::int64_t sent = 0; // ns of the shared clock

    bool operator==(const TimelineMessage &) const = default;
};
QByteArray encodeTimeline(const TimelineMessage &message);
// Absent for a body of a wrong size or with a value out of its range.
std::optional<TimelineMessage> decodeTimeline(QByteArrayView body);

// A follower's report: how long its last lock onto a timeline took it,
// counted from the master's word (the word's way and wake-up, its pause,
// seek and preroll), which the master schedules its changes far enough
// ahead for. Up to a minute.
inline constexpr std::chrono::nanoseconds kMaxReportedCost = std::chrono::minutes(1);
QByteArray encodeReport(std::chrono::nanoseconds cost);
// Absent for a body of a wrong size or a cost out of its range.
std::optional<std::chrono::nanoseconds> decodeReport(QByteArrayView body);

} // namespace zentara::follow
