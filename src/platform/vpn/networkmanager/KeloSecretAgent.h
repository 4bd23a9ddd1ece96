// kelo's NetworkManager secret agent: while kelo runs, it answers NetworkManager's requests
// for the password of the user's Kelo profile (KeloProfile.h) from the keyring, and declines
// every other profile and every other secret, so that another agent of the user's may answer
// those.
//
// Guarantees
// - Made, used and destroyed on the NetworkManager client's thread (NetworkManagerClient.h),
//   whose main context it is bound to; `password` is called there, once per request.
// - Registered with NetworkManager once `create` returns and again whenever NetworkManager
//   restarts; `isRegistered` says whether NetworkManager knows it now.
// - The password goes to NetworkManager only; the agent's own copies are wiped once sent.
//   Nothing is saved: NetworkManager's requests to save or delete secrets succeed without
//   touching anything, as the keyring item is the application's own.
#pragma once

#include "platform/glib/GLibOwned.h"

#include "platform/vpn/networkmanager/LibNM.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kelo::platform {

class KeloSecretAgent {
public:
    // The password for the profile, none when it cannot be read.
    using PasswordSource = std::function<std::optional<std::vector<std::byte>>()>;

    [[nodiscard]] static GObjectOwned<NMSecretAgentOld> create(std::string profileUuid, PasswordSource);
    static bool isRegistered(NMSecretAgentOld*);
};

} // namespace kelo::platform
