// The control channel's frames: what one side seals the other opens, and
// every kind of tampering is refused (a wrong key, a changed byte, a frame
// replayed, dropped or reflected, a frame from another connection, garbage).
#include <gtest/gtest.h>

#include "follow/FollowWire.h"

using namespace zentara::follow;

namespace {

// 64 hex digits make a key of 32 bytes. The wrong key in the tampering test is 32 bytes long too,
// so it is refused for its value and not for its length.
const QByteArray kKey = QByteArray::fromHex("00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff");

// Both ends of one connection. Members are initialised in the order they are declared, so the
// nonces must stay above the sessions built from them. Both sessions get the two nonces in the
// same order, master's first; only the role differs. Each Pair draws new nonces, so two Pairs
// share the key but not the connection.
struct Pair {
    QByteArray masterNonce = parseHello(makeHello()).value();
    QByteArray followerNonce = parseHello(makeHello()).value();
    Session master{kKey, Role::Master, masterNonce, followerNonce};
    Session follower{kKey, Role::Follower, masterNonce, followerNonce};
};

// Takes `bytes` by value because Session::take removes what it has read from the buffer it is
// given; the caller's frame stays whole and can be delivered a second time. The message itself is
// dropped: callers here look only at the result and, if they pass `why`, at the reason.
Session::Result take(Session &s, QByteArray bytes, QString *why = nullptr)
{
    Session::Message m;
    QString w;
    const Session::Result r = s.take(bytes, m, w);
    if (why)
        *why = w;
    return r;
}

} // namespace

TEST(FollowWire, HelloCarriesAFreshNonce)
{
    const QByteArray a = makeHello();
    const QByteArray b = makeHello();
    ASSERT_EQ(a.size(), kHelloSize);
    EXPECT_TRUE(a.startsWith("ZNTRFOL2"));
    // Two failed parses would compare equal, so this also fails if neither hello can be read.
    EXPECT_NE(parseHello(a), parseHello(b));
    // Cut to at most a hello's size, so that a longer text is not turned away merely for its
    // length.
    EXPECT_FALSE(parseHello(QByteArray("GET / HTTP/1.1\r\nHost: x\r\n\r\n").left(kHelloSize)));
    EXPECT_FALSE(parseHello(a.left(kHelloSize - 1)));
}

// A follower's hello proves the key by itself: any byte changed, another
// key, another release's or a cut one is refused, and the reason says which.
TEST(FollowWire, AFollowersHelloProvesTheKey)
{
    // The time ends in 123 ms, so rounding it to whole seconds on the way would show in the
    // comparison below.
    const QByteArray hello = makeFollowerHello(kKey, 1'700'000'000'123);
    ASSERT_EQ(hello.size(), kFollowerHelloSize);
    QString why;
    const std::optional<FollowerHello> ok = parseFollowerHello(hello, kKey, why);
    ASSERT_TRUE(ok) << why.toStdString();
    // The nonce follows the magic directly. The cases below rely on the rest of the layout: the
    // time starts at kHelloSize, and the authentication code ends the hello.
    EXPECT_EQ(ok->nonce, hello.mid(kMagicSize, kNonceSize));
    EXPECT_EQ(ok->wallMs, 1'700'000'000'123);
    EXPECT_NE(parseFollowerHello(makeFollowerHello(kKey, 1), kKey, why)->nonce, ok->nonce) << "a fresh nonce each";

    // One bit differs and the length is the same, the closest a wrong key can come.
    QByteArray otherKey = kKey;
    otherKey[0] = char(otherKey[0] ^ 1);
    // Works on a copy, so each case starts from the intact hello; the XOR with a nonzero value
    // guarantees that the byte really changes.
    auto flipped = [&](int at) {
        QByteArray h = hello;
        h[at] = char(h[at] ^ 0x20);
        return h;
    };
    struct Case {
        const char *what;
        QByteArray bytes;
        QByteArray key;
        const char *why;
    };
    // The expected reasons fix the order of the checks. The first older hello has no time or code,
    // yet must be called older and not merely malformed, so the magic is judged before the length.
    // The second has full length and a code that no longer fits, and must also be called older, so
    // the magic is judged before the code.
    const std::vector<Case> cases = {
        {"another key", hello, otherKey, "wrong authentication code"},
        {"a nonce byte changed", flipped(kMagicSize + 3), kKey, "wrong authentication code"},
        {"its time changed", flipped(kHelloSize + 7), kKey, "wrong authentication code"},
        {"its code changed", flipped(kFollowerHelloSize - 1), kKey, "wrong authentication code"},
        {"cut short", hello.left(kFollowerHelloSize - 1), kKey, "not a follower's hello"},
        {"a master's hello", makeHello(), kKey, "not a follower's hello"},
        {"an older release's", QByteArray("ZNTRFOL1") + hello.mid(kMagicSize, kNonceSize), kKey, "an older release"},
        {"an older release's magic on this one's", QByteArray("ZNTRFOL1") + hello.mid(kMagicSize), kKey, "an older release"},
    };
    for (const Case &c : cases) {
        QString reason;
        EXPECT_FALSE(parseFollowerHello(c.bytes, c.key, reason)) << c.what;
        EXPECT_TRUE(reason.contains(QLatin1String(c.why))) << c.what << ": " << reason.toStdString();
    }
}

TEST(FollowWire, FramesGoThroughInOrderAndInPieces)
{
    Pair p;
    Timeline t;
    t.state = Timeline::State::Running;
    t.file = 3;
    t.position = 123'456'789;
    t.clock = 987'654'321'000;
    t.duration = 400'000'000;
    t.entry = 7;
    const TimelineMessage sent{t, 987'700'000'000};
    // The same message is sealed twice on purpose: each seal yields a frame of its own place in
    // the sequence, so both are accepted, whereas the same sealed bytes delivered twice are
    // refused as a replay.
    QByteArray stream = p.master.seal(MessageType::Timeline, encodeTimeline(sent));
    stream += p.master.seal(MessageType::Timeline, encodeTimeline(sent));
    QByteArray buffer;
    int messages = 0;
    // Byte by byte: a frame is taken only once it is whole.
    for (char c : stream) {
        buffer.append(c);
        Session::Message m;
        QString why;
        const Session::Result r = p.follower.take(buffer, m, why);
        // An incomplete frame must give a result other than Refused, or a slow connection would be
        // dropped in the middle of a frame.
        ASSERT_NE(r, Session::Result::Refused) << why.toStdString();
        if (r == Session::Result::Message) {
            ++messages;
            EXPECT_EQ(m.type, MessageType::Timeline);
            EXPECT_EQ(decodeTimeline(m.body), sent);
        }
    }
    EXPECT_EQ(messages, 2);
    // Taking a message removes exactly its own bytes, so nothing is left over after the second
    // one.
    EXPECT_TRUE(buffer.isEmpty());
}

TEST(FollowWire, TamperingIsRefused)
{
    struct Case {
        const char *what;
        // Gets the whole Pair, so that a case can first move either session on, as the replayed
        // and the dropped frame need.
        std::function<QByteArray(Pair &)> frame; // what reaches the master
    };
    const std::vector<Case> cases = {
        {"a wrong key",
         [](Pair &p) {
             // Role and nonces are the right ones, which leaves the key as the only cause of the
             // refusal.
             Session other(QByteArray(32, 'x'), Role::Follower, p.masterNonce, p.followerNonce);
             return other.seal(MessageType::Join, {});
         }},
        {"a changed byte",
         [](Pair &p) {
             QByteArray f = p.follower.seal(MessageType::Join, "abc");
             f[14] = char(f[14] ^ 1);
             return f;
         }},
        {"a changed authentication code",
         [](Pair &p) {
             QByteArray f = p.follower.seal(MessageType::Join, {});
             f[f.size() - 1] = char(f[f.size() - 1] ^ 0x80);
             return f;
         }},
        {"a replayed frame",
         [](Pair &p) {
             const QByteArray f = p.follower.seal(MessageType::Join, {});
             QByteArray once = f;
             // The first delivery must succeed; otherwise the second could be refused for some
             // other reason than being a replay.
             EXPECT_EQ(take(p.master, once), Session::Result::Message);
             return f;
         }},
        {"a dropped frame",
         [](Pair &p) {
             // Sealing alone moves the follower's sequence on, so the next frame is one ahead of
             // what the master expects.
             p.follower.seal(MessageType::Join, {}); // never delivered
             return p.follower.seal(MessageType::Join, {});
         }},
        {"the master's own frame sent back",
         [](Pair &p) { return p.master.seal(MessageType::Join, {}); }},
        {"a frame of another connection",
         [](Pair &) {
             // Same key, same role and also a first frame: only the nonces tell it from a valid
             // one.
             Pair other;
             return other.follower.seal(MessageType::Join, {});
         }},
        {"a frame too short", [](Pair &) { return QByteArray::fromHex("0000000500"); }},
        {"a frame too long", [](Pair &) { return QByteArray::fromHex("7fffffff") + QByteArray(64, 'a'); }},
        {"garbage", [](Pair &) { return QByteArray(200, '\xff'); }},
    };
    for (const Case &c : cases) {
        // A new Pair for each case, since a session's sequence moves on with use and would carry
        // over into the next case.
        Pair p;
        const QByteArray frame = c.frame(p);
        QString why;
        // Refused is required, not just "no message yet": a bad length must be turned down at
        // once, not waited on as an unfinished frame.
        EXPECT_EQ(take(p.master, frame, &why), Session::Result::Refused) << c.what;
        EXPECT_FALSE(why.isEmpty()) << c.what;
    }
}

// Every value is checked against its documented range: what is outside is
// refused whole, what is inside comes back as it went.
TEST(FollowWire, TimelineValuesAreCheckedAgainstTheirRanges)
{
    Timeline running;
    running.state = Timeline::State::Running;
    running.position = 5;
    running.clock = 1'000'000;
    running.duration = 40'000'000;
    running.entry = 2;
    const TimelineMessage good{running, 2'000'000};
    const QByteArray body = encodeTimeline(good);
    // State 1 byte at 0, file 4 at 1, position 8 at 5, clock 8 at 13, duration 8 at 21, sent 8 at
    // 29, entry 4 at 37: 41 in all. The offsets in the cases below depend on this layout.
    ASSERT_EQ(body.size(), 41);
    EXPECT_EQ(decodeTimeline(body), good);

    // A field of the body, by offset, set to a value.
    auto with = [&](int offset, int width, std::uint64_t value) {
        // Writes the value big-endian into a copy of the good body: with width 4, the shifts are
        // 24, 16, 8 and 0, so 0x01020304 becomes the bytes 01 02 03 04.
        QByteArray b = body;
        for (int i = 0; i < width; ++i)
            b[offset + i] = char(value >> (8 * (width - 1 - i)));
        return b;
    };
    struct Case {
        const char *what;
        QByteArray body;
        bool accepted;
    };
    // All bits set, which reads as -1 in a signed 64-bit field. Only the duration gives it a
    // meaning (unknown); position and sent time refuse it.
    constexpr std::uint64_t kMinus1 = ~std::uint64_t(0);
    const std::vector<Case> cases = {
        {"one byte short", body.left(body.size() - 1), false},
        {"one byte more", body + 'x', false},
        {"state 5, a file opening, with a clock", with(0, 1, 5), false},
        {"state 6", with(0, 1, 6), false},
        {"state 255", with(0, 1, 255), false},
        {"file 2^32-1", with(1, 4, 0xffffffffu), true},
        {"position 0", with(5, 8, 0), true},
        {"position at its bound", with(5, 8, kMaxMediaPosition), true},
        {"position past its bound", with(5, 8, kMaxMediaPosition + 1), false},
        {"position INT64_MAX", with(5, 8, 0x7fffffffffffffffu), false},
        {"position negative", with(5, 8, kMinus1), false},
        {"clock at its bound", with(13, 8, kMaxClock), true},
        {"clock INT64_MAX", with(13, 8, 0x7fffffffffffffffu), false},
        {"clock negative", with(13, 8, 0x8000000000000000u), false},
        {"duration unknown", with(21, 8, kMinus1), true},
        {"duration -2", with(21, 8, kMinus1 - 1), false},
        {"duration past its bound", with(21, 8, kMaxMediaPosition + 1), false},
        {"sent INT64_MAX", with(29, 8, 0x7fffffffffffffffu), false},
        {"sent negative", with(29, 8, kMinus1), false},
        {"entry 0", with(37, 4, 0), true},
        {"entry at its bound", with(37, 4, kMaxEntry), true},
        {"entry past its bound", with(37, 4, kMaxEntry + 1u), false},
        {"entry 2^32-1", with(37, 4, 0xffffffffu), false},
    };
    for (const Case &c : cases) {
        const std::optional<TimelineMessage> m = decodeTimeline(c.body);
        EXPECT_EQ(m.has_value(), c.accepted) << c.what;
        if (m) {
            // Encoding the decoded value must give the same bytes back, so no accepted value was
            // clamped or altered on the way.
            EXPECT_EQ(encodeTimeline(*m), c.body) << c.what;
        }
    }
    EXPECT_FALSE(decodeTimeline(with(21, 8, kMinus1))->timeline.duration) << "an unknown duration stays unknown";

    // A clock belongs to a running timeline, and to a pause or a stop
    // scheduled for an instant; an ended, empty or opening one has none.
    struct ClockCase {
        Timeline::State state;
        bool acceptsClock;
    };
    for (const ClockCase c : {ClockCase{Timeline::State::Paused, true}, ClockCase{Timeline::State::Stopped, true},
                              ClockCase{Timeline::State::Ended, false}, ClockCase{Timeline::State::NoFile, false},
                              ClockCase{Timeline::State::Opening, false}}) {
        Timeline t = running;
        t.state = c.state;
        // Zero stands for "no clock" on the wire.
        t.clock = 0;
        const QByteArray withoutClock = encodeTimeline({t, 7});
        // Every state listed must decode without a clock, so that the result further down depends
        // on the clock alone.
        EXPECT_TRUE(decodeTimeline(withoutClock)) << int(c.state);
        QByteArray withClock = withoutClock;
        // Byte 20 is the last, lowest byte of the clock field (13 to 20), so this sets the clock
        // to 1, the smallest value that counts as one.
        withClock[20] = 1;
        EXPECT_EQ(decodeTimeline(withClock).has_value(), c.acceptsClock) << int(c.state);
    }
}

// A follower's report of what its lock took: eight bytes, up to a minute.
TEST(FollowWire, ReportsAreCheckedAgainstTheirRange)
{
    using namespace std::chrono;
    EXPECT_EQ(decodeReport(encodeReport(milliseconds(250))), nanoseconds(milliseconds(250)));
    EXPECT_EQ(decodeReport(encodeReport(kMaxReportedCost)), kMaxReportedCost);
    // One nanosecond past the limit is refused rather than cut down to it.
    EXPECT_FALSE(decodeReport(encodeReport(kMaxReportedCost + nanoseconds(1))));
    EXPECT_FALSE(decodeReport(encodeReport(nanoseconds(-1))));
    // Seven bytes and, below, nine: the length must be exact, even where the first eight bytes
    // hold a valid report.
    EXPECT_FALSE(decodeReport(encodeReport(seconds(1)).left(7)));
    EXPECT_FALSE(decodeReport(encodeReport(seconds(1)) + 'x'));
}
