// The credential store: writes a text value into the user's keychain as the item for a key,
// and hands out that item's persistent reference, which the system's VPN service (or any
// other process) turns back into the value.
//
// The item is a generic password whose generic attribute and account are both the key's
// UTF-8 bytes, with the service "Kelo" and the accessibility always-this-device-only, and
// the value's UTF-8 bytes as its value. The store keeps nothing but the keychain it was made
// over: every call builds its own attribute set. Calls may come from any thread; each keychain call in them ends within the
// keychain's deadline (platform/keychain/Keychain.h). Nothing is printed.
//
// - `storeItem` deletes the key's item, then adds the new one; neither outcome is looked at,
//   so a failed store leaves the old item, or none.
// - `itemReference` answers the item's persistent reference, or zero bytes for every
//   failure: no item, no keychain, a locked keychain, no answer in time.
#pragma once

#include "platform/keychain/Keychain.h"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace kelo::vpn {

class KeychainService {
public:
    explicit KeychainService(std::shared_ptr<platform::Keychain>);

    void storeItem(const std::string& key, const std::string& value);
    std::vector<std::byte> itemReference(const std::string& key);

private:
    std::shared_ptr<platform::Keychain> m_keychain;
};

} // namespace kelo::vpn
