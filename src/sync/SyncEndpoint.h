#pragma once
// Where the slave's receiver listens: a Unix socket in a directory of the
// user's own. The socket's path is the lookup key of the receiver.
#include <QString>
#include <optional>

namespace zentara {

// The socket's file name: the receiver window's class name and title.
inline constexpr char kSyncSocketName[] = "TReceiverMainForm.ReceiverMainForm.sock";
// Held (flock) by the receiver that owns the socket, for its lifetime.
inline constexpr char kSyncLockName[] = "TReceiverMainForm.ReceiverMainForm.lock";

struct SyncEndpoint {
    QString directory;  // $XDG_RUNTIME_DIR/zentara, or /tmp/zentara-<uid>
    QString socketPath; // directory + "/" + kSyncSocketName
    QString lockPath;   // directory + "/" + kSyncLockName
};

// The directory the endpoint lives in, from the environment at the moment of
// the call.
QString syncDirectoryPath();

enum class EndpointUse {
    Listen, // the receiver: creates the directory (0700) when missing
    Send,   // the sender: a missing directory means no receiver
};

// The endpoint, once its directory has passed the checks: a real directory
// (not a symbolic link), owned by this user, with no access for group or
// others. nullopt otherwise, with the reason in *refusal (empty when a sender
// simply finds no directory).
std::optional<SyncEndpoint> resolveSyncEndpoint(EndpointUse use, QString *refusal);

} // namespace zentara
