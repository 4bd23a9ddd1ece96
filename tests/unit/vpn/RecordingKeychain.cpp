/*
 * Implements the operations of platform::Keychain on top of static test state. Each operation
 * first appends itself to the call list, then gives the failure if one is set, and otherwise its
 * own configured answer. Because the state is static, all users in the process share it, and it
 * lasts until reset() or a test changes it.
 */
#include "RecordingKeychain.h"

namespace kelo::test {

// Brings each field back to its initial value. A field added to the struct must be added here too,
// or its value carries over past the reset.
void RecordingKeychain::reset()
{
    calls.clear();
    failure.reset();
    reference.clear();
    values.clear();
    defaultCollectionLocked = false;
}

} // namespace kelo::test

namespace kelo::platform {

namespace {

using test::RecordingKeychain;

std::expected<void, KeychainError> answer()
{
    if (RecordingKeychain::failure)
        return std::unexpected(*RecordingKeychain::failure);
    return {};
}

} // namespace

std::expected<void, KeychainError> Keychain::deleteItems(const GenericPasswordAttributes& attributes)
{
    // Recording comes before the failure is looked at, so calls that fail are in the list as well.
    RecordingKeychain::calls.push_back({ "deleteItems", attributes, {} });
    return answer();
}

std::expected<void, KeychainError> Keychain::addItem(const GenericPasswordAttributes& attributes, std::span<const std::byte> value)
{
    // The span does not own its bytes, so they are copied for the record to stay valid after the
    // caller's buffer is gone.
    RecordingKeychain::calls.push_back({ "addItem", attributes, { value.begin(), value.end() } });
    return answer();
}

std::expected<std::vector<std::byte>, KeychainError> Keychain::copyPersistentReference(const GenericPasswordAttributes& attributes)
{
    RecordingKeychain::calls.push_back({ "copyPersistentReference", attributes, {} });
    if (RecordingKeychain::failure)
        return std::unexpected(*RecordingKeychain::failure);
    return RecordingKeychain::reference;
}

std::expected<std::vector<std::byte>, KeychainError> Keychain::copyValue(std::span<const std::byte> persistentReference)
{
    // The map is keyed by vectors, so the span is copied once and serves both as the recorded
    // value and as the lookup key.
    std::vector<std::byte> reference(persistentReference.begin(), persistentReference.end());
    RecordingKeychain::calls.push_back({ "copyValue", {}, reference });
    if (RecordingKeychain::failure)
        return std::unexpected(*RecordingKeychain::failure);
    const auto found = RecordingKeychain::values.find(reference);
    // An unknown reference is an error, whereas a known one with no bytes succeeds with an empty
    // vector.
    if (found == RecordingKeychain::values.end())
        return std::unexpected(KeychainError::ItemNotFound);
    return found->second;
}

std::expected<bool, KeychainError> Keychain::isDefaultCollectionLocked()
{
    RecordingKeychain::calls.push_back({ "isDefaultCollectionLocked", {}, {} });
    if (RecordingKeychain::failure)
        return std::unexpected(*RecordingKeychain::failure);
    return RecordingKeychain::defaultCollectionLocked;
}

} // namespace kelo::platform
