// The receiver's assembly of one message from bytes that arrive in pieces:
// whatever the bytes and however they are cut, the reader takes no byte past
// its message, never holds more than it was given, and hands over exactly
// the payload the header announced.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "sync/SyncEnvelope.h"
#include "FuzzSupport.h"

using zentara::EnvelopeReader;

using zentara::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    // The first byte chooses how the rest is cut into reads.
    const unsigned cutSeed = data[0];
    const char *bytes = reinterpret_cast<const char *>(data + 1);
    const std::size_t total = size - 1;

    EnvelopeReader reader;
    std::size_t offset = 0;
    unsigned step = 0;
    while (offset < total) {
        const std::size_t piece = 1 + ((cutSeed * 31u + step * 7u) % 17u);
        const std::size_t n = piece < total - offset ? piece : total - offset;
        const bool finishedBefore = reader.finished();
        const std::size_t receivedBefore = reader.received();
        const std::size_t taken = reader.feed(bytes + offset, n);
        check(taken <= n);
        if (finishedBefore)
            check(taken == 0);
        if (!reader.finished())
            check(taken == n); // it only stops early at the end of its message
        check(reader.received() == receivedBefore + taken || reader.state() == EnvelopeReader::State::Oversize);
        offset += taken;
        ++step;
        if (reader.finished())
            break;
    }

    switch (reader.state()) {
    case EnvelopeReader::State::Header:
        check(total < zentara::kSyncHeaderSize);
        break;
    case EnvelopeReader::State::Payload:
        check(total < zentara::kSyncHeaderSize + reader.header().cbData);
        check(reader.header().cbData <= zentara::kMaxSyncPayload);
        break;
    case EnvelopeReader::State::Oversize:
        check(reader.header().cbData > zentara::kMaxSyncPayload);
        check(offset == zentara::kSyncHeaderSize);
        break;
    case EnvelopeReader::State::Complete: {
        const zentara::SyncHeader header = zentara::decodeHeader(data + 1);
        check(offset == zentara::kSyncHeaderSize + header.cbData);
        const zentara::SyncMessage message = reader.takeMessage();
        check(message.wParam == header.wParam && message.dwData == header.dwData);
        check(static_cast<std::size_t>(message.payload.size()) == header.cbData);
        check(std::memcmp(message.payload.constData(), bytes + zentara::kSyncHeaderSize, header.cbData) == 0);
        // The header bytes written back are the ones read.
        check(zentara::encodeHeader(header) == QByteArray(bytes, zentara::kSyncHeaderSize));
        break;
    }
    }
    return 0;
}
