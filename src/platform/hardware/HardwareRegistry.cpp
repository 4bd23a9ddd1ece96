#include "platform/hardware/HardwareRegistry.h"

#include "platform/random/Random.h"

#include "platform/hardware/FileContents.h"

#include <glib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>

namespace kelo::platform {
namespace {

using Id128 = std::array<std::uint8_t, 16>;

constexpr std::string_view productSerialPath = "sys/class/dmi/id/product_serial";
constexpr std::string_view machineIdPath = "etc/machine-id";

// Namespaces the serial derived from the machine ID, so it cannot be correlated with IDs other
// software derives from the same machine ID. Not a secret; changing it changes every derived serial.
constexpr Id128 serialApplicationKey = {0x34, 0x36, 0xc2, 0x32, 0x63, 0x42, 0xa7, 0x6d,
                                        0x82, 0xfe, 0x1c, 0x30, 0x3b, 0xf5, 0x51, 0x33};

RegistryProperty toProperty(std::string bytes)
{
    // With an explicit length, GLib rejects NUL bytes as well as malformed UTF-8.
    if (g_utf8_validate_len(bytes.data(), bytes.size(), nullptr))
        return bytes;
    const auto data = std::as_bytes(std::span(bytes));
    return std::vector<std::byte>(data.begin(), data.end());
}

// machine-id(5): 32 hex digits and an optional newline; the all-zero ID means "not set".
std::optional<Id128> parseMachineId(std::string_view text)
{
    if (text.ends_with('\n'))
        text.remove_suffix(1);
    Id128 id{};
    if (text.size() != 2 * id.size())
        return std::nullopt;
    for (std::size_t i = 0; i < id.size(); ++i) {
        const int high = g_ascii_xdigit_value(text[2 * i]);
        const int low = g_ascii_xdigit_value(text[2 * i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        id[i] = static_cast<std::uint8_t>(high << 4 | low);
    }
    if (id == Id128{})
        return std::nullopt;
    return id;
}

// The derivation systemd uses for application-specific IDs (sd_id128_get_machine_app_specific):
// HMAC-SHA256 keyed with the machine ID over the application key, truncated to 128 bits and
// marked as a random (version 4, RFC 4122 variant) UUID.
std::string applicationSpecificId(const Id128& machineId)
{
    const std::unique_ptr<GHmac, decltype(&g_hmac_unref)> hmac(
        g_hmac_new(G_CHECKSUM_SHA256, machineId.data(), machineId.size()), &g_hmac_unref);
    g_hmac_update(hmac.get(), serialApplicationKey.data(), serialApplicationKey.size());
    std::array<std::uint8_t, 32> digest;
    gsize digestLength = digest.size();
    g_hmac_get_digest(hmac.get(), digest.data(), &digestLength);

    Id128 id;
    std::copy_n(digest.begin(), id.size(), id.begin());
    return Uuid::version4(id).toString();
}

std::optional<std::string> derivedSerial(const std::filesystem::path& root)
{
    return readFileContents(root / machineIdPath)
        .and_then(parseMachineId)
        .transform(applicationSpecificId);
}

} // namespace

RegistryEntry::RegistryEntry(std::filesystem::path root)
    : m_root(std::move(root))
{
}

std::optional<RegistryProperty> RegistryEntry::createProperty(std::string_view key) const
{
    if (key != platformSerialNumberKey)
        return std::nullopt;
    if (auto serial = readFileContents(m_root / productSerialPath))
        return toProperty(std::move(*serial));
    return derivedSerial(m_root);
}

HardwareRegistry::HardwareRegistry(std::filesystem::path root)
    : m_root(std::move(root))
{
}

std::optional<RegistryEntry> HardwareRegistry::matchingService(std::string_view className) const
{
    if (className != platformExpertDeviceClass)
        return std::nullopt;
    return RegistryEntry(m_root);
}

} // namespace kelo::platform
