// The IKEv2 protocol settings of a VPN configuration: plain property stores, nothing checked
// when set. Absent texts stay absent (they are not empty texts). The password itself is never
// here: only the persistent reference of the keychain item that holds it (Keychain.h).
// A value type; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace kelo::platform {

enum class IKEv2AuthenticationMethod {
    None = 0, // neither certificate nor shared secret: the user authenticates by EAP
    Certificate = 1,
    SharedSecret = 2,
};

struct VPNProtocolIKEv2 {
    std::optional<std::string> username;
    std::optional<std::string> remoteIdentifier;
    std::optional<std::string> serverAddress;
    std::vector<std::byte> passwordReference;
    IKEv2AuthenticationMethod authenticationMethod = IKEv2AuthenticationMethod::None;
    bool useExtendedAuthentication = false;
    bool disconnectOnSleep = false;

    friend bool operator==(const VPNProtocolIKEv2&, const VPNProtocolIKEv2&) = default;
};

} // namespace kelo::platform
