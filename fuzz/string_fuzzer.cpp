// The string reader on any payload: it stops at the first NUL within the
// payload and reads nothing past it; text that survives a round trip through
// the local code page comes back unchanged from the writer's payload.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "sync/SyncFormat.h"
#include "FuzzSupport.h"

using zentara::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::unique_ptr<char[]> payload = zentara::fuzz::exactCopy(data, size);

    const QString text = zentara::stringFromPayload(payload.get(), size);
    const void *nul = size ? std::memchr(payload.get(), '\0', size) : nullptr;
    const std::size_t textBytes = nul ? static_cast<std::size_t>(static_cast<const char *>(nul) - payload.get()) : size;
    check(text == QString::fromLocal8Bit(payload.get(), static_cast<qsizetype>(textBytes)));

    // The writer's payload: the text's bytes, one NUL, read back the same.
    const QByteArray written = zentara::stringPayload(text);
    check(!written.isEmpty() && written.back() == '\0');
    check(zentara::stringFromPayload(written) == text);
    return 0;
}
