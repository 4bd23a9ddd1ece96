// The machine's hardware registry, reduced to what device identity needs: one platform-expert
// entry (the machine itself) carrying the machine's serial number.
//
// Thread: any; registries and entries are immutable values and every property read goes to the
// file system afresh, so a changed file shows up on the next read. An entry holds nothing open:
// it is released when it goes out of scope.
// Guarantees:
//   - matchingService(platformExpertDeviceClass) always finds the entry; any other class finds none.
//   - entry.createProperty(platformSerialNumberKey) is the SMBIOS product serial
//     (<root>/sys/class/dmi/id/product_serial) byte-for-byte, trailing blanks and newline included;
//     trimming is the caller's job. When that file cannot be read, it is a serial derived from
//     <root>/etc/machine-id: an uppercase version-4 UUID text, stable for the installation, from
//     which the machine ID (which must stay private) cannot be recovered.
//   - A serial that is valid UTF-8 without NUL bytes is a text; anything else is data.
// Failure: a missing entry or property is std::nullopt. Every key but the serial number's is
// missing, and so is the serial when neither file gives one. Unreadable or malformed files count as
// absent and never throw.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kelo::platform {

constexpr std::string_view platformExpertDeviceClass = "IOPlatformExpertDevice";
constexpr std::string_view platformSerialNumberKey = "IOPlatformSerialNumber";

// A text is valid UTF-8; anything else is returned as data.
using RegistryProperty = std::variant<std::string, std::vector<std::byte>>;

class RegistryEntry {
public:
    std::optional<RegistryProperty> createProperty(std::string_view key) const;

private:
    friend class HardwareRegistry;
    explicit RegistryEntry(std::filesystem::path root);

    std::filesystem::path m_root;
};

class HardwareRegistry {
public:
    // Files are looked up under root, which is "/" outside tests.
    explicit HardwareRegistry(std::filesystem::path root = "/");

    std::optional<RegistryEntry> matchingService(std::string_view className) const;

private:
    std::filesystem::path m_root;
};

} // namespace kelo::platform
