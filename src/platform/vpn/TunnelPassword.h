// The password a tunnel starts with, read from the keychain it is given (the one the VPN
// services were made over) through the configuration's password reference (Keychain.h), or
// why it cannot be had, in the VPN layer's terms.
//
// Guarantees
// - Any thread; blocks for the keychain's calls, each within `keychainDeadline`. Never
//   unlocks the keyring, never prompts.
// - The password is the caller's to wipe once handed on.
// - Failure is an error of code ConfigurationInvalid: reason KeyringLocked when the item is in
//   a locked collection, and when there is no item to refer to (an empty reference: storing
//   it failed) while the default collection is locked, as a locked keyring refuses to store;
//   else NoSecret (no such item, no keychain, no answer in time).
#pragma once

#include "platform/keychain/Keychain.h"
#include "platform/vpn/VPNError.h"

#include <cstddef>
#include <expected>
#include <span>
#include <vector>

namespace kelo::platform {

[[nodiscard]] std::expected<std::vector<std::byte>, VPNError> readTunnelPassword(Keychain&, std::span<const std::byte> passwordReference);

} // namespace kelo::platform
