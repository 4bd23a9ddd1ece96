#include "platform/vpn/TunnelPassword.h"

#include "platform/keychain/Keychain.h"

namespace kelo::platform {
namespace {

bool keyringLocked(KeychainError error, std::span<const std::byte> passwordReference)
{
    if (error == KeychainError::Locked)
        return true;
    // Nothing was stored to refer to: a locked keyring is why, when it is locked now.
    return error == KeychainError::ItemNotFound && passwordReference.empty() && Keychain::isDefaultCollectionLocked().value_or(false);
}

} // namespace

std::expected<std::vector<std::byte>, VPNError> readTunnelPassword(std::span<const std::byte> passwordReference)
{
    auto password = Keychain::copyValue(passwordReference);
    if (password)
        return std::move(*password);
    if (keyringLocked(password.error(), passwordReference))
        return std::unexpected(VPNError { VPNErrorCode::ConfigurationInvalid,
            "The VPN password cannot be read: the keyring is locked", VPNFailureReason::KeyringLocked });
    return std::unexpected(VPNError { VPNErrorCode::ConfigurationInvalid, "The VPN password cannot be read from the keychain",
        VPNFailureReason::NoSecret });
}

} // namespace kelo::platform
