#pragma once
// The envelope of one sync message on the socket: a 12-byte little-endian
// header (int32 wParam, uint32 dwData, uint32 cbData), then cbData payload
// bytes; the receiver answers with a 4-byte little-endian int32 result.
#include <QByteArray>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace zentara {

struct SyncHeader {
    std::int32_t wParam = 0;  // the sender's window handle
    std::uint32_t dwData = 0; // the kind, in its low-order byte
    std::uint32_t cbData = 0; // payload length
};

constexpr std::size_t kSyncHeaderSize = 12;
constexpr std::size_t kSyncResultSize = 4;
// The largest payload a receiver takes; a header announcing more is refused.
constexpr std::uint32_t kMaxSyncPayload = 64u * 1024u * 1024u;

// One complete message as the receiver hands it on.
struct SyncMessage {
    std::int32_t wParam = 0;
    std::uint32_t dwData = 0;
    QByteArray payload; // cbData bytes, or the first of them the reader was told to keep
};

QByteArray encodeHeader(const SyncHeader &header);
SyncHeader decodeHeader(const unsigned char *bytes); // kSyncHeaderSize bytes
QByteArray encodeResult(std::int32_t result);
std::int32_t decodeResult(const unsigned char *bytes); // kSyncResultSize bytes

// Assembles one message from bytes as they arrive, in pieces of any size.
// It takes no byte past the end of its message and keeps at most the bytes
// received (a large cbData is not allocated up front).
class EnvelopeReader {
public:
    enum class State {
        Header,   // fewer than 12 bytes so far
        Payload,  // header complete, payload not yet
        Complete, // the whole message is here
        Oversize, // the header announced more than kMaxSyncPayload: refused
    };

    // How many of its payload bytes to keep for a message with this header
    // (asked once, when the header is in); the rest is taken and dropped, so
    // that a reader that needs only a message's start holds no more. All of
    // them unless set.
    using KeepLimit = std::function<std::uint32_t(const SyncHeader &header)>;
    void setKeepLimit(KeepLimit limit) { m_keepLimit = std::move(limit); }

    // Consumes bytes up to the end of the message; returns how many it took.
    // Takes nothing once Complete or Oversize.
    std::size_t feed(const char *data, std::size_t size);

    State state() const { return m_state; }
    bool finished() const { return m_state == State::Complete || m_state == State::Oversize; }
    // Valid from State::Payload on.
    const SyncHeader &header() const { return m_header; }
    // Bytes taken so far, header included.
    std::size_t received() const { return m_headerFill + m_payloadReceived; }
    // From State::Payload on: how many payload bytes this message keeps.
    std::size_t payloadKept() const { return m_keep; }
    // State::Complete only: the message (the reader keeps nothing of it).
    SyncMessage takeMessage();

private:
    State m_state = State::Header;
    unsigned char m_headerBytes[kSyncHeaderSize] = {};
    std::size_t m_headerFill = 0;
    SyncHeader m_header;
    KeepLimit m_keepLimit;
    std::size_t m_keep = 0;            // of this message's payload
    std::size_t m_payloadReceived = 0; // kept or not
    QByteArray m_payload;              // the kept bytes
};

} // namespace zentara
