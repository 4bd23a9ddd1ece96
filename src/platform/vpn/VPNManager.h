// The application's VPN manager: its one VPN configuration (description, enabled flag, IKEv2
// protocol settings), loaded from and saved to the system's preferences, and the connection
// that runs its tunnel.
//
// Guarantees
// - A program has one manager, made at its first use and passed to its clients as a
//   VPNManagerSource (VPNServiceChoice.h's sharedSystemVPNManager, wired at start-up), which
//   answers that same manager on every call.
// - The property accessors are plain stores, safe from any thread; nothing is saved until
//   `saveToPreferences`.
// - `loadFromPreferences`, `saveToPreferences` and `removeFromPreferences` return at once and
//   call their completion handler exactly once, later, on a serial queue of the VPN layer —
//   never on the calling thread before they return — with an error or none. Requests run in
//   the order they were made.
//   - load: the saved configuration replaces the manager's properties; no saved configuration
//     clears them (no error), and so does a damaged one, which stays as it is until a save or
//     a removal sets it aside (kept, and named to the user). A saved configuration that cannot
//     be read is an error and leaves the properties and the saved file as they were.
//   - save: writes the properties as they are when it is called (a load queued before it
//     does not change what it writes) as the saved configuration, replacing any earlier one as
//     a whole (a crash leaves the old or the new, never a mix). Without protocol settings it
//     is an error.
//   - remove: ends a running tunnel, drops what the VPN service holds for the configuration,
//     deletes the saved configuration and clears the properties. Nothing saved is an error.
// - The saved configuration holds no password, only the keychain item's persistent reference,
//   and only the owner may read it.
#pragma once

#include "platform/vpn/VPNConfiguration.h"
#include "platform/vpn/VPNConnection.h"
#include "platform/vpn/VPNError.h"
#include "platform/vpn/VPNProtocolIKEv2.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace kelo::platform {

class VPNManager {
public:
    using CompletionHandler = std::function<void(std::optional<VPNError>)>;

    virtual ~VPNManager() = default;

    virtual void loadFromPreferences(CompletionHandler) = 0;
    virtual void saveToPreferences(CompletionHandler) = 0;
    virtual void removeFromPreferences(CompletionHandler) = 0;
    virtual VPNConnection& connection() = 0;

    std::optional<std::string> localizedDescription() const;
    void setLocalizedDescription(std::optional<std::string>);
    std::optional<VPNProtocolIKEv2> protocolConfiguration() const;
    void setProtocolConfiguration(std::optional<VPNProtocolIKEv2>);
    bool isEnabled() const;
    void setEnabled(bool);

    // All the properties at once, as one consistent snapshot.
    VPNConfiguration configuration() const;
    void setConfiguration(VPNConfiguration);

private:
    mutable std::mutex m_lock;
    VPNConfiguration m_configuration;
};

// Where a client finds the application's one VPN manager: the same one at every call.
using VPNManagerSource = std::function<std::shared_ptr<VPNManager>()>;

} // namespace kelo::platform
