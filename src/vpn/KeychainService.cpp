#include "vpn/KeychainService.h"

#include <span>

namespace kelo::vpn {
namespace {

constexpr const char* itemService = "Kelo";

std::vector<std::byte> utf8Bytes(const std::string& text)
{
    const auto bytes = std::as_bytes(std::span(text));
    return std::vector<std::byte>(bytes.begin(), bytes.end());
}

platform::GenericPasswordAttributes itemAttributes(const std::string& key)
{
    return {
        .generic = utf8Bytes(key),
        .account = utf8Bytes(key),
        .service = itemService,
        .accessible = platform::KeychainAccessibility::AlwaysThisDeviceOnly,
    };
}

} // namespace

KeychainService::KeychainService(std::shared_ptr<platform::Keychain> keychain)
    : m_keychain(std::move(keychain))
{
}

void KeychainService::storeItem(const std::string& key, const std::string& value)
{
    const auto attributes = itemAttributes(key);
    // An existing item is never updated in place: it is deleted and the new one added.
    // Neither outcome is looked at.
    static_cast<void>(m_keychain->deleteItems(attributes));
    static_cast<void>(m_keychain->addItem(attributes, std::as_bytes(std::span(value))));
}

std::vector<std::byte> KeychainService::itemReference(const std::string& key)
{
    return m_keychain->copyPersistentReference(itemAttributes(key)).value_or(std::vector<std::byte>());
}

} // namespace kelo::vpn
