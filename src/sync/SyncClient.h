#pragma once
// The sending side of the sync channel: one message per connection, and a
// wait with no time-out for the receiver's result.
#include <QByteArray>
#include <QString>
#include <cstdint>

namespace zentara {

struct SyncSendResult {
    enum class Outcome {
        NoReceiver, // no endpoint, or nothing accepting there: nothing sent
        Refused,    // the endpoint's directory failed its checks: nothing sent
        Answered,   // the receiver handled the message and sent its result
        Closed,     // the connection ended before the result: result 0
    };
    Outcome outcome = Outcome::NoReceiver;
    std::int32_t result = 0;
};

// Connects to the receiver's endpoint, writes the header and the payload and
// blocks, in the calling thread and without running any event loop, until the
// 4-byte result arrives or the connection closes. A refused directory, and a
// receiver that is there but refuses the connection or closes it without a
// result, are said on the log (zentara.sync). Safe to call from any thread.
SyncSendResult sendSyncMessage(std::int32_t wParam, std::uint32_t dwData, const QByteArray &payload);

// The same to a given socket path, without the directory checks.
SyncSendResult sendSyncMessageTo(const QString &socketPath, std::int32_t wParam, std::uint32_t dwData,
                                 const QByteArray &payload);

} // namespace zentara
