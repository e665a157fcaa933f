/*
 * Builds and checks the bytes of the follow connection: the two hellos, the authenticated frames
 * and the bodies inside them. The nonces of both hellos and the pre-shared key go into a Session
 * on each side, which derives the connection's key; after that, what one side's seal() makes, the
 * other side's take() opens. Bodies are encoded before seal() and decoded after take(), so the
 * decoders check size and range but no code. Each Session counts its frames both ways, so frames
 * must reach the peer in the order they were sealed.
 */
#include "FollowWire.h"

#include <QMessageAuthenticationCode>
#include <QRandomGenerator>
#include <QtEndian>

namespace zentara::follow {

namespace {

// Both labels are hashed under the same pre-shared key, so they must differ: a hello's code can
// then not double as a session key.
constexpr QByteArrayView kSessionLabel = "zentara follow session 1";
constexpr QByteArrayView kHelloLabel = "zentara follow hello 2";

void appendBE64(QByteArray &out, std::uint64_t v)
{
    char b[8];
    qToBigEndian(v, b);
    out.append(b, 8);
}

QByteArray newNonce()
{
    QByteArray nonce(kNonceSize, Qt::Uninitialized);
    // Filled as 32-bit words, four for 16 bytes; a nonce size that is no multiple of 4 would leave
    // its last bytes uninitialized.
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(nonce.data()), kNonceSize / 4);
    return nonce;
}

QByteArray helloMac(const QByteArray &key, QByteArrayView magicNonceTime)
{
    QMessageAuthenticationCode code(QCryptographicHash::Sha256, key);
    code.addData(kHelloLabel.data(), kHelloLabel.size());
    code.addData(magicNonceTime.data(), magicNonceTime.size());
    return code.result();
}

// Compared in constant time: the check must not tell how much matched.
bool sameMac(QByteArrayView a, QByteArrayView b)
{
    if (a.size() != b.size())
        return false;
    unsigned char diff = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

} // namespace

QByteArray makeHello()
{
    return QByteArray(kMagic, kMagicSize) + newNonce();
}

QByteArray makeFollowerHello(const QByteArray &key, std::int64_t wallMs)
{
    QByteArray hello = makeHello();
    appendBE64(hello, static_cast<std::uint64_t>(wallMs));
    return hello + helloMac(key, hello);
}

std::optional<FollowerHello> parseFollowerHello(QByteArrayView hello, const QByteArray &key, QString &why)
{
    const QByteArrayView magic = hello.first(std::min<qsizetype>(kMagicSize, hello.size()));
    // Tested before the size, so an older hello of any length gets its own reason.
    if (magic == QByteArrayView(kOldMagic, kMagicSize)) {
        why = QStringLiteral("a follower of an older release");
        return std::nullopt;
    }
    if (hello.size() != kFollowerHelloSize || magic != QByteArrayView(kMagic, kMagicSize)) {
        why = QStringLiteral("not a follower's hello");
        return std::nullopt;
    }
    const QByteArrayView signedPart = hello.first(kFollowerHelloSize - kMacSize);
    if (!sameMac(helloMac(key, signedPart), hello.last(kMacSize))) {
        why = QStringLiteral("a hello with a wrong authentication code");
        return std::nullopt;
    }
    FollowerHello out;
    out.nonce = hello.sliced(kMagicSize, kNonceSize).toByteArray();
    out.wallMs = static_cast<std::int64_t>(qFromBigEndian<quint64>(hello.data() + kHelloSize));
    return out;
}

std::optional<QByteArray> parseHello(QByteArrayView hello)
{
    if (hello.size() != kHelloSize || hello.first(kMagicSize) != QByteArrayView(kMagic, kMagicSize))
        return std::nullopt;
    return hello.sliced(kMagicSize).toByteArray();
}

// Both sides must pass the master's nonce first, whichever role they have: swapped nonces give
// another key, and take() would refuse the peer's frames.
Session::Session(const QByteArray &key, Role self, const QByteArray &masterNonce, const QByteArray &followerNonce)
    : m_key(QMessageAuthenticationCode::hash(kSessionLabel.toByteArray() + masterNonce + followerNonce, key,
                                             QCryptographicHash::Sha256)),
      m_self(self)
{
}

// The sender's role goes in ahead of the frame's bytes, so a frame sent back to its own sender
// fails there: take() computes the code for the peer's role.
QByteArray Session::mac(Role from, QByteArrayView counterTypeBody) const
{
    QMessageAuthenticationCode code(QCryptographicHash::Sha256, m_key);
    const char direction = static_cast<char>(from);
    code.addData(&direction, 1);
    code.addData(counterTypeBody.data(), counterTypeBody.size());
    return code.result();
}

QByteArray Session::seal(MessageType type, const QByteArray &body)
{
    QByteArray counted;
    // Raised before use: the first frame carries 1, which is what take() expects after 0.
    appendBE64(counted, ++m_sent);
    counted.append(static_cast<char>(type));
    counted.append(body);
    const QByteArray code = mac(m_self, counted);
    QByteArray frame(4, Qt::Uninitialized);
    // The length counts its own 4 bytes: an empty body gives 4 + 9 + 32 = 45. take() refuses more
    // than 512, so a body may have at most 467 bytes.
    qToBigEndian<quint32>(static_cast<quint32>(4 + counted.size() + code.size()), frame.data());
    return frame + counted + code;
}

Session::Result Session::take(QByteArray &buffer, Message &out, QString &why)
{
    if (buffer.size() < 4)
        return Result::Incomplete;
    const quint32 length = qFromBigEndian<quint32>(buffer.constData());
    // Judged before the rest has arrived, so a huge length is not waited for. The lower bound of
    // 45 also keeps the reads at 8 and 9 below inside the frame.
    if (length < kHeaderSize + kMacSize || length > kMaxFrameSize) {
        why = QStringLiteral("a frame of %1 bytes").arg(length);
        return Result::Refused;
    }
    if (buffer.size() < qsizetype(length))
        return Result::Incomplete;
    const QByteArrayView frame(buffer.constData(), length);
    const QByteArrayView counted = frame.sliced(4, length - 4 - kMacSize);
    const Role peer = m_self == Role::Master ? Role::Follower : Role::Master;
    if (!sameMac(mac(peer, counted), frame.last(kMacSize))) {
        why = QStringLiteral("a frame with a wrong authentication code");
        return Result::Refused;
    }
    const std::uint64_t counter = qFromBigEndian<quint64>(counted.data());
    // m_received moves only on acceptance, so a repeated, skipped or reordered frame is refused:
    // after 7 only 8 passes.
    if (counter != m_received + 1) {
        why = QStringLiteral("a frame out of order (counter %1 after %2)").arg(counter).arg(m_received);
        return Result::Refused;
    }
    m_received = counter;
    out.type = static_cast<MessageType>(counted[8]);
    // Copied before the removal below, since counted is a view into buffer.
    out.body = counted.sliced(9).toByteArray();
    buffer.remove(0, length);
    return Result::Message;
}

QByteArray encodeTimeline(const TimelineMessage &m)
{
    const Timeline &t = m.timeline;
    QByteArray out;
    out.append(static_cast<char>(t.state));
    char b[4];
    qToBigEndian<quint32>(t.file, b);
    out.append(b, 4);
    appendBE64(out, static_cast<std::uint64_t>(t.position));
    appendBE64(out, static_cast<std::uint64_t>(t.clock));
    // An unknown duration travels as -1, which no valid duration can be.
    appendBE64(out, static_cast<std::uint64_t>(t.duration.value_or(-1)));
    appendBE64(out, static_cast<std::uint64_t>(m.sent));
    qToBigEndian<quint32>(t.entry, b);
    out.append(b, 4);
    return out;
}

std::optional<TimelineMessage> decodeTimeline(QByteArrayView body)
{
    if (body.size() != kTimelineSize)
        return std::nullopt;
    const auto state = static_cast<std::uint8_t>(body[0]);
    // Relies on Opening being the highest state and on the values from 0 up to it having no gap.
    if (state > static_cast<std::uint8_t>(Timeline::State::Opening))
        return std::nullopt;
    TimelineMessage m;
    Timeline &t = m.timeline;
    t.state = static_cast<Timeline::State>(state);
    t.file = qFromBigEndian<quint32>(body.data() + 1);
    t.position = static_cast<Position>(qFromBigEndian<quint64>(body.data() + 5));
    t.clock = static_cast<std::int64_t>(qFromBigEndian<quint64>(body.data() + 13));
    const auto duration = static_cast<Position>(qFromBigEndian<quint64>(body.data() + 21));
    m.sent = static_cast<std::int64_t>(qFromBigEndian<quint64>(body.data() + 29));
    t.entry = qFromBigEndian<quint32>(body.data() + 37);
    if (t.entry > kMaxEntry)
        return std::nullopt;
    auto within = [](std::int64_t v, std::int64_t max) { return v >= 0 && v <= max; };
    if (!within(t.position, kMaxMediaPosition) || !within(m.sent, kMaxClock))
        return std::nullopt;
    // NoFile, Ended and Opening have no instant, so a clock other than 0 refuses the body.
    const bool clocked = t.state == Timeline::State::Running || t.state == Timeline::State::Paused
        || t.state == Timeline::State::Stopped;
    if (clocked ? !within(t.clock, kMaxClock) : t.clock != 0)
        return std::nullopt;
    if (duration != -1) {
        if (!within(duration, kMaxMediaPosition))
            return std::nullopt;
        t.duration = duration;
    }
    return m;
}

QByteArray encodeReport(std::chrono::nanoseconds cost)
{
    QByteArray out;
    appendBE64(out, static_cast<std::uint64_t>(cost.count()));
    return out;
}

std::optional<std::chrono::nanoseconds> decodeReport(QByteArrayView body)
{
    if (body.size() != 8)
        return std::nullopt;
    // Values from 2^63 up turn negative here and are refused by the test below.
    const auto ns = static_cast<std::int64_t>(qFromBigEndian<quint64>(body.data()));
    if (ns < 0 || ns > kMaxReportedCost.count())
        return std::nullopt;
    return std::chrono::nanoseconds(ns);
}

} // namespace zentara::follow
