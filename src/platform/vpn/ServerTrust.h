// What the VPN servers' certificates are checked against: the system's CA store, or only the
// CA in the file that the build setting KELO_VPN_CA_FILE names when it is set.
// Plain functions; any thread; blocking file reads.
#pragma once

#include "platform/vpn/VPNError.h"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace kelo::platform {

// The CA file of the build, none for the system's CA store.
std::optional<std::filesystem::path> trustedCertificateAuthorityFile();

// The content of that file (PEM or DER), none for the system's store; an error naming the
// file when it cannot be read.
[[nodiscard]] std::expected<std::optional<std::string>, VPNError> trustedCertificateAuthority();

} // namespace kelo::platform
