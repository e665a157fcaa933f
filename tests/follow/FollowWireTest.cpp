// The control channel's frames: what one side seals the other opens, and
// every kind of tampering is refused (a wrong key, a changed byte, a frame
// replayed, dropped or reflected, a frame from another connection, garbage).
#include <gtest/gtest.h>

#include "follow/FollowWire.h"

using namespace zentara::follow;

namespace {

// 32 bytes, the same length as the wrong key used below, so that case differs in content and not
// in size.
const QByteArray kKey = QByteArray::fromHex("00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff");

// The two ends of one connection. Members are initialised in the order they are declared, so the
// nonces must stay above the sessions built from them. Both sessions take the master's nonce
// first; each new Pair draws new nonces and so stands for another connection.
struct Pair {
    QByteArray masterNonce = parseHello(makeHello()).value();
    QByteArray followerNonce = parseHello(makeHello()).value();
    Session master{kKey, Role::Master, masterNonce, followerNonce};
    Session follower{kKey, Role::Follower, masterNonce, followerNonce};
};

// The bytes are a copy, so whatever the session consumes leaves the caller's frame intact. The
// session itself is a reference and keeps its progress between calls, which the replay case
// depends on.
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
    EXPECT_TRUE(a.startsWith("ZNTRFOL1"));
    // Two failed parses would compare equal, so this also fails if neither hello can be read.
    EXPECT_NE(parseHello(a), parseHello(b));
    EXPECT_FALSE(parseHello(QByteArray("GET / HTTP/1.1\r\nHost: x\r\n\r\n").left(kHelloSize)));
    EXPECT_FALSE(parseHello(a.left(kHelloSize - 1)));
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
    // The same timeline is sealed twice, but the two frames are not interchangeable: they must be
    // taken in the order they were sealed.
    QByteArray stream = p.master.seal(MessageType::Timeline, encodeTimeline(t));
    stream += p.master.seal(MessageType::Timeline, encodeTimeline(t));
    QByteArray buffer;
    int messages = 0;
    // Byte by byte: a frame is taken only once it is whole.
    for (char c : stream) {
        buffer.append(c);
        Session::Message m;
        QString why;
        const Session::Result r = p.follower.take(buffer, m, why);
        // An incomplete frame must give a result that is neither Refused nor Message, since most
        // of these calls see only part of one.
        ASSERT_NE(r, Session::Result::Refused) << why.toStdString();
        if (r == Session::Result::Message) {
            ++messages;
            EXPECT_EQ(m.type, MessageType::Timeline);
            EXPECT_EQ(decodeTimeline(m.body), t);
        }
    }
    EXPECT_EQ(messages, 2);
    // Taking a message must also remove its bytes, or the second frame would not start at the
    // front of the buffer.
    EXPECT_TRUE(buffer.isEmpty());
}

TEST(FollowWire, TamperingIsRefused)
{
    struct Case {
        const char *what;
        std::function<QByteArray(Pair &)> frame; // what reaches the master
    };
    const std::vector<Case> cases = {
        {"a wrong key",
         [](Pair &p) {
             // Both nonces are the right ones, so the key alone makes this frame wrong.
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
             // The first delivery has to succeed; only then is the frame returned below a replay
             // and not simply a bad frame.
             EXPECT_EQ(take(p.master, once), Session::Result::Message);
             return f;
         }},
        {"a dropped frame",
         [](Pair &p) {
             // Sealing moves the follower's session on even though the bytes are thrown away, so
             // the master gets the second frame while it still expects the first.
             p.follower.seal(MessageType::Join, {}); // never delivered
             return p.follower.seal(MessageType::Join, {});
         }},
        {"the master's own frame sent back",
         [](Pair &p) { return p.master.seal(MessageType::Join, {}); }},
        {"a frame of another connection",
         [](Pair &) {
             // The other pair uses the same key, so only its nonces set this frame apart.
             Pair other;
             return other.follower.seal(MessageType::Join, {});
         }},
        {"a frame too short", [](Pair &) { return QByteArray::fromHex("0000000500"); }},
        {"a frame too long", [](Pair &) { return QByteArray::fromHex("7fffffff") + QByteArray(64, 'a'); }},
        {"garbage", [](Pair &) { return QByteArray(200, '\xff'); }},
    };
    for (const Case &c : cases) {
        // A new pair for each case, so a refusal or a consumed frame cannot affect the next one.
        Pair p;
        const QByteArray frame = c.frame(p);
        QString why;
        // Refused is required even where more bytes could still come: a frame announcing an
        // impossible length must not leave the master waiting for the rest.
        EXPECT_EQ(take(p.master, frame, &why), Session::Result::Refused) << c.what;
        EXPECT_FALSE(why.isEmpty()) << c.what;
    }
}

TEST(FollowWire, TimelineBodiesAreChecked)
{
    Timeline t;
    t.state = Timeline::State::Paused;
    t.position = 5;
    const QByteArray body = encodeTimeline(t);
    // The fields not set above keep their defaults and must survive the round trip as well.
    EXPECT_EQ(decodeTimeline(body), t);
    // The length must match exactly: one byte less or one byte more is refused.
    EXPECT_FALSE(decodeTimeline(body.left(body.size() - 1)));
    EXPECT_FALSE(decodeTimeline(body + 'x'));
    QByteArray badState = body;
    badState[0] = 9;
    EXPECT_FALSE(decodeTimeline(badState));
    QByteArray negative = body;
    // Sets the top bit of a byte inside the body, which makes a number negative while the length
    // and the state stay valid.
    negative[5] = char(0x80);
    EXPECT_FALSE(decodeTimeline(negative));
}
