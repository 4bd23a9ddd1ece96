// A keychain that records its calls and answers as a test sets it up: the credential store's
// and the VPN connection's unit tests link it in place of platform/keychain's implementation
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

struct RecordingKeychain {
    static void reset();

    static inline std::vector<KeychainCall> calls;
    static inline std::optional<platform::KeychainError> failure; // every call fails with it
    static inline std::vector<std::byte> reference; // what copyPersistentReference answers
    // What copyValue answers for each reference it knows; it finds nothing for the others.
    static inline std::map<std::vector<std::byte>, std::vector<std::byte>> values;
    // What isDefaultCollectionLocked answers when no failure is set.
    static inline bool defaultCollectionLocked = false;
};

} // namespace kelo::test
