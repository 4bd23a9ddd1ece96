// The keychain (Keychain.h) over the freedesktop Secret Service, through libsecret: the
// contract, and the attributes an item carries there, are Keychain.h's. Instances share the
// process's one link to the service (SecretServiceLink.h), so any number may exist.
#pragma once

#include "platform/keychain/Keychain.h"

namespace kelo::platform {

class SecretServiceKeychain final : public Keychain {
public:
    [[nodiscard]] std::expected<void, KeychainError> deleteItems(const GenericPasswordAttributes&) override;
    [[nodiscard]] std::expected<void, KeychainError> addItem(const GenericPasswordAttributes&, std::span<const std::byte> value) override;
    [[nodiscard]] std::expected<std::vector<std::byte>, KeychainError> copyPersistentReference(const GenericPasswordAttributes&) override;
    [[nodiscard]] std::expected<std::vector<std::byte>, KeychainError> copyValue(std::span<const std::byte> persistentReference) override;
    [[nodiscard]] std::expected<bool, KeychainError> isDefaultCollectionLocked() override;
};

} // namespace kelo::platform
