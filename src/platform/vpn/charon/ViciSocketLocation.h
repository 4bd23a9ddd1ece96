// Where strongSwan's IKE daemon (charon) takes VICI connections: a value, fixed when the
// program builds its VPN services at start-up (modules/SystemServices.h) and passed to what
// talks to the daemon. Nothing below the start-up reads the environment for it.
//
// - `configured` is the location as it was given: KELO_VICI_SOCKET from the program's
//   environment (`fromEnvironment`), a path or a unix:// URI. None, or an empty text, is the
//   daemon's standard /var/run/charon.vici.
// - `path` answers the socket path, or a VPNError of code ConnectionFailed for a location
//   that names no unix socket (another URI scheme, or unix:// with no path); it is answered
//   afresh, and fails alike, at every call, so every session opened there says why.
// - A plain value: any thread, copied freely.
#pragma once

#include "platform/vpn/VPNError.h"

#include <expected>
#include <optional>
#include <string>

namespace kelo::platform {

struct ViciSocketLocation {
    std::optional<std::string> configured;

    // KELO_VICI_SOCKET as the environment holds it now; for the program's start-up.
    static ViciSocketLocation fromEnvironment();

    // Whether a location was given at all (an empty text is none).
    bool isConfigured() const { return configured && !configured->empty(); }
    [[nodiscard]] std::expected<std::string, VPNError> path() const;
};

} // namespace kelo::platform
