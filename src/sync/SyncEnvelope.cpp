/*
 * Converts headers and results to and from little-endian bytes, and rebuilds a message from a
 * stream that arrives in arbitrary pieces. EnvelopeReader first fills the header, which fixes the
 * payload length, then counts payload bytes until that length is reached. A reader serves one
 * message: nothing returns it to the Header state.
 */
#include "SyncEnvelope.h"

#include <QtEndian>
#include <algorithm>
#include <cstring>

namespace zentara {

QByteArray encodeHeader(const SyncHeader &header)
{
    QByteArray bytes(static_cast<qsizetype>(kSyncHeaderSize), '\0');
    auto *out = reinterpret_cast<uchar *>(bytes.data());
    qToLittleEndian<qint32>(header.wParam, out);
    qToLittleEndian<quint32>(header.dwData, out + 4);
    qToLittleEndian<quint32>(header.cbData, out + 8);
    return bytes;
}

SyncHeader decodeHeader(const unsigned char *bytes)
{
    SyncHeader header;
    header.wParam = qFromLittleEndian<qint32>(bytes);
    header.dwData = qFromLittleEndian<quint32>(bytes + 4);
    header.cbData = qFromLittleEndian<quint32>(bytes + 8);
    return header;
}

QByteArray encodeResult(std::int32_t result)
{
    QByteArray bytes(static_cast<qsizetype>(kSyncResultSize), '\0');
    qToLittleEndian<qint32>(result, bytes.data());
    return bytes;
}

std::int32_t decodeResult(const unsigned char *bytes)
{
    return qFromLittleEndian<qint32>(bytes);
}

std::size_t EnvelopeReader::feed(const char *data, std::size_t size)
{
    std::size_t taken = 0;
    if (m_state == State::Header && size > 0) {
        // Only the bytes still missing are taken. After a piece of 5, a piece of 10 gives 7 to the
        // header and leaves 3 for the payload step below.
        const std::size_t n = std::min(size, kSyncHeaderSize - m_headerFill);
        std::memcpy(m_headerBytes + m_headerFill, data, n);
        m_headerFill += n;
        taken += n;
        if (m_headerFill == kSyncHeaderSize) {
            m_header = decodeHeader(m_headerBytes);
            if (m_header.cbData > kMaxSyncPayload) {
                m_state = State::Oversize;
                return taken;
            }
            m_keep = std::min<std::size_t>(m_header.cbData, m_keepLimit ? m_keepLimit(m_header) : m_header.cbData);
            // The reservation stops at 1 MiB because the length is only announced so far; beyond
            // that the buffer grows with the bytes that really arrive.
            m_payload.reserve(static_cast<qsizetype>(std::min<std::size_t>(m_keep, 1u << 20)));
            // A message without payload must complete here, as no later byte would come to
            // complete it.
            m_state = m_header.cbData == 0 ? State::Complete : State::Payload;
        }
    }
    if (m_state == State::Payload && taken < size) {
        const std::size_t missing = m_header.cbData - m_payloadReceived;
        const std::size_t n = std::min(size - taken, missing);
        if (m_payloadReceived < m_keep) {
            // With cbData 100, a limit of 71 and 60 bytes already in, a piece of 40 adds 11 to the
            // buffer; all 40 still count as received, so the end of the message is found.
            const std::size_t kept = std::min(n, m_keep - m_payloadReceived);
            m_payload.append(data + taken, static_cast<qsizetype>(kept));
        }
        m_payloadReceived += n;
        taken += n;
        if (m_payloadReceived == m_header.cbData)
            m_state = State::Complete;
    }
    return taken;
}

SyncMessage EnvelopeReader::takeMessage()
{
    SyncMessage message;
    // Before completion the caller gets a default message and the reader keeps its progress.
    if (m_state != State::Complete)
        return message;
    message.wParam = m_header.wParam;
    message.dwData = m_header.dwData;
    message.payload = std::move(m_payload);
    m_payload = QByteArray();
    return message;
}

} // namespace zentara
