/*
 * Each method notes its call in `calls`, then answers with `failure` if one is set, or else with
 * what the test prepared. The recording comes first, so failed calls are listed too, in the order
 * they were made. Nothing is stored: addItem does not change what copyValue or
 * copyPersistentReference answers.
 */
#include "RecordingKeychain.h"

namespace kelo::test {

using platform::GenericPasswordAttributes;
using platform::KeychainError;

std::expected<void, KeychainError> RecordingKeychain::deleteItems(const GenericPasswordAttributes& attributes)
{
    calls.push_back({ "deleteItems", attributes, {} });
    if (failure)
        return std::unexpected(*failure);
    return {};
}

std::expected<void, KeychainError> RecordingKeychain::addItem(const GenericPasswordAttributes& attributes, std::span<const std::byte> value)
{
    // The span's bytes are copied, so the record stays valid after the caller's buffer is gone.
    calls.push_back({ "addItem", attributes, { value.begin(), value.end() } });
    if (failure)
        return std::unexpected(*failure);
    return {};
}

std::expected<std::vector<std::byte>, KeychainError> RecordingKeychain::copyPersistentReference(const GenericPasswordAttributes& attributes)
{
    calls.push_back({ "copyPersistentReference", attributes, {} });
    if (failure)
        return std::unexpected(*failure);
    return reference;
}

std::expected<std::vector<std::byte>, KeychainError> RecordingKeychain::copyValue(std::span<const std::byte> persistentReference)
{
    // An owned copy serves both as the recorded value and as the key for the map, which is keyed
    // by vectors.
    std::vector<std::byte> asked(persistentReference.begin(), persistentReference.end());
    calls.push_back({ "copyValue", {}, asked });
    if (failure)
        return std::unexpected(*failure);
    const auto found = values.find(asked);
    // An unknown reference is an error, unlike a known one with an empty value, which succeeds
    // with no bytes.
    if (found == values.end())
        return std::unexpected(KeychainError::ItemNotFound);
    return found->second;
}

std::expected<bool, KeychainError> RecordingKeychain::isDefaultCollectionLocked()
{
    calls.push_back({ "isDefaultCollectionLocked", {}, {} });
    if (failure)
        return std::unexpected(*failure);
    return defaultCollectionLocked;
}

} // namespace kelo::test
