// A keychain that records its calls and answers as a test sets it up: the credential store's
// unit tests link it in place of platform/keychain's implementation of the calls the store
// makes (Keychain.h). Test-thread only.
#pragma once

#include "platform/keychain/Keychain.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace kelo::test {

struct KeychainCall {
    std::string operation; // deleteItems, addItem, copyPersistentReference or copyValue
    platform::GenericPasswordAttributes attributes;
    std::vector<std::byte> value; // of addItem; the reference of copyValue, which finds nothing
};

struct RecordingKeychain {
    static void reset();

    static inline std::vector<KeychainCall> calls;
    static inline std::optional<platform::KeychainError> failure; // every call fails with it
    static inline std::vector<std::byte> reference; // what copyPersistentReference answers
};

} // namespace kelo::test
