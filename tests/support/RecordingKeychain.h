// A keychain that records its calls and answers as a test sets it up: the credential store's
// and the VPN connection's unit tests pass it where the program passes the Secret Service's
// (Keychain.h). Test-thread only.
#pragma once

#include "platform/keychain/Keychain.h"

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kelo::test {

struct KeychainCall {
    std::string operation; // deleteItems, addItem, copyPersistentReference, copyValue or isDefaultCollectionLocked
    platform::GenericPasswordAttributes attributes;
    std::vector<std::byte> value; // of addItem; the reference of copyValue
};

class RecordingKeychain final : public platform::Keychain {
public:
    std::expected<void, platform::KeychainError> deleteItems(const platform::GenericPasswordAttributes&) override;
    std::expected<void, platform::KeychainError> addItem(const platform::GenericPasswordAttributes&, std::span<const std::byte> value) override;
    std::expected<std::vector<std::byte>, platform::KeychainError> copyPersistentReference(const platform::GenericPasswordAttributes&) override;
    std::expected<std::vector<std::byte>, platform::KeychainError> copyValue(std::span<const std::byte> persistentReference) override;
    std::expected<bool, platform::KeychainError> isDefaultCollectionLocked() override;

    std::vector<KeychainCall> calls;
    std::optional<platform::KeychainError> failure; // every call fails with it
    std::vector<std::byte> reference; // what copyPersistentReference answers
    // What copyValue answers for each reference it knows; it finds nothing for the others.
    std::map<std::vector<std::byte>, std::vector<std::byte>> values;
    // What isDefaultCollectionLocked answers when no failure is set.
    bool defaultCollectionLocked = false;
};

} // namespace kelo::test
