#include "platform/keychain/SecretServiceKeychain.h"

#include "platform/error/Try.h"

#include "platform/keychain/SecretServiceCall.h"

#include <glib.h>

#include <optional>
#include <utility>
#include <string_view>

namespace kelo::platform {
namespace {

constexpr const char* itemClass = "kelo.keychain.GenericPassword";
constexpr const char* valueContentType = "application/octet-stream";
constexpr const char* labelProperty = "org.freedesktop.Secret.Item.Label";
constexpr const char* attributesProperty = "org.freedesktop.Secret.Item.Attributes";

const char* accessibilityText(KeychainAccessibility accessible)
{
    switch (accessible) {
    case KeychainAccessibility::AlwaysThisDeviceOnly:
        return "always-this-device-only";
    }
    return "";
}

// The bytes as an attribute text: none when they are not UTF-8 or hold a NUL, which the
// Secret Service cannot keep (libsecret would cut the text short at the NUL).
[[nodiscard]] std::optional<std::string> attributeText(std::span<const std::byte> bytes)
{
    if (bytes.empty())
        return std::string();
    const auto* text = reinterpret_cast<const char*>(bytes.data());
    if (!g_utf8_validate_len(text, bytes.size(), nullptr))
        return std::nullopt;
    return std::string(text, bytes.size());
}

// The item's Secret Service attributes (listed in Keychain.h), as the service takes them: a
// dictionary of texts (a{ss}).
[[nodiscard]] std::expected<GVariantOwned, KeychainError> secretAttributes(const GenericPasswordAttributes& attributes)
{
    const auto generic = attributeText(attributes.generic);
    const auto account = attributeText(attributes.account);
    const auto service = attributeText(std::as_bytes(std::span(attributes.service)));
    if (!generic || !account || !service)
        return std::unexpected(KeychainError::InvalidAttributes);
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a{ss}"));
    for (const auto& [name, value] : { std::pair<const char*, std::string_view>("xdg:schema", itemClass), { "generic", *generic },
             { "account", *account }, { "service", *service }, { "accessible", accessibilityText(attributes.accessible) } }) {
        g_variant_builder_add_value(&builder,
            g_variant_new_dict_entry(g_variant_new_string(name), g_variant_new_take_string(g_strndup(value.data(), value.size()))));
    }
    return GVariantOwned(g_variant_ref_sink(g_variant_builder_end(&builder)));
}

// A new item's D-Bus properties: its attributes and, as its label, the service.
[[nodiscard]] GHashTableOwned itemProperties(GVariant* attributes, const std::string& service)
{
    GHashTableOwned properties(
        g_hash_table_new_full(g_str_hash, g_str_equal, nullptr, reinterpret_cast<GDestroyNotify>(g_variant_unref)));
    g_hash_table_insert(properties.get(), const_cast<char*>(labelProperty), g_variant_ref_sink(g_variant_new_string(service.c_str())));
    g_hash_table_insert(properties.get(), const_cast<char*>(attributesProperty), g_variant_ref(attributes));
    return properties;
}

// The item path a persistent reference holds; none when the bytes are no D-Bus object path.
[[nodiscard]] std::optional<std::string> itemPath(std::span<const std::byte> reference)
{
    std::string path(reinterpret_cast<const char*>(reference.data()), reference.size());
    if (path.find('\0') != std::string::npos || !g_variant_is_object_path(path.c_str()))
        return std::nullopt;
    return path;
}

std::vector<std::byte> bytesOf(const char* data, std::size_t size)
{
    const auto* first = reinterpret_cast<const std::byte*>(data);
    return std::vector<std::byte>(first, first + size);
}

// The start of every call about items: the attribute set, one call to the service, and the
// default collection's items that carry the attributes, handed on to `then` (the result of
// `then`, or the first failure).
template<typename Then>
auto withMatchingItems(const GenericPasswordAttributes& attributes, Then then)
    -> decltype(then(std::declval<SecretServiceCall&>(), std::declval<GVariant*>(), std::declval<const std::vector<std::string>&>()))
{
    const auto table = KELO_TRY(secretAttributes(attributes));
    SecretServiceCall call;
    const auto paths = KELO_TRY(call.searchDefaultCollection(table.get()));
    return then(call, table.get(), paths);
}

} // namespace

std::expected<void, KeychainError> SecretServiceKeychain::deleteItems(const GenericPasswordAttributes& attributes)
{
    return withMatchingItems(attributes,
        [](SecretServiceCall& call, GVariant*, const std::vector<std::string>& paths) -> std::expected<void, KeychainError> {
            for (const auto& path : paths) {
                if (auto deleted = call.deleteItem(path); !deleted)
                    return deleted;
            }
            return {};
        });
}

std::expected<void, KeychainError> SecretServiceKeychain::addItem(
    const GenericPasswordAttributes& attributes, std::span<const std::byte> value)
{
    return withMatchingItems(attributes,
        [&](SecretServiceCall& call, GVariant* table, const std::vector<std::string>& existing) -> std::expected<void, KeychainError> {
            if (!existing.empty())
                return std::unexpected(KeychainError::DuplicateItem);
            const auto properties = itemProperties(table, attributes.service);
            // libsecret copies the value into its own locked memory, which it wipes when done.
            const SecretValueOwned secret(secret_value_new(value.empty() ? "" : reinterpret_cast<const char*>(value.data()),
                static_cast<gssize>(value.size()), valueContentType));
            return call.createInDefaultCollection(properties.get(), secret.get());
        });
}

std::expected<std::vector<std::byte>, KeychainError> SecretServiceKeychain::copyPersistentReference(
    const GenericPasswordAttributes& attributes)
{
    return withMatchingItems(attributes,
        [](SecretServiceCall&, GVariant*, const std::vector<std::string>& paths) -> std::expected<std::vector<std::byte>, KeychainError> {
            if (paths.empty())
                return std::unexpected(KeychainError::ItemNotFound);
            return bytesOf(paths.front().data(), paths.front().size());
        });
}

std::expected<std::vector<std::byte>, KeychainError> SecretServiceKeychain::copyValue(std::span<const std::byte> persistentReference)
{
    const auto path = itemPath(persistentReference);
    if (!path)
        return std::unexpected(KeychainError::ItemNotFound);
    SecretServiceCall call;
    const auto secret = KELO_TRY(call.secret(*path));
    gsize size = 0;
    const gchar* data = secret_value_get(secret.get(), &size);
    return bytesOf(data, size);
}

std::expected<bool, KeychainError> SecretServiceKeychain::isDefaultCollectionLocked()
{
    return SecretServiceCall().defaultCollectionLocked();
}

} // namespace kelo::platform
