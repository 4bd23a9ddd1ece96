/*
 * Reads the password by its reference and sorts a failure into one of two reasons; keyringLocked
 * decides from the keychain's error and, for an empty reference, from the present lock state.
 */
#include "platform/vpn/TunnelPassword.h"

namespace kelo::platform {
namespace {

bool keyringLocked(Keychain& keychain, KeychainError error, std::span<const std::byte> passwordReference)
{
    if (error == KeychainError::Locked)
        return true;
    // Nothing was stored to refer to: a locked keyring is why, when it is locked now.
    return error == KeychainError::ItemNotFound && passwordReference.empty() && keychain.isDefaultCollectionLocked().value_or(false);
}

} // namespace

std::expected<std::vector<std::byte>, VPNError> readTunnelPassword(Keychain& keychain, std::span<const std::byte> passwordReference)
{
    auto password = keychain.copyValue(passwordReference);
    if (password)
        return std::move(*password);
    if (keyringLocked(keychain, password.error(), passwordReference))
        return std::unexpected(VPNError { VPNErrorCode::ConfigurationInvalid,
            "The VPN password cannot be read: the keyring is locked", VPNFailureReason::KeyringLocked });
    return std::unexpected(VPNError { VPNErrorCode::ConfigurationInvalid, "The VPN password cannot be read from the keychain",
        VPNFailureReason::NoSecret });
}

} // namespace kelo::platform
