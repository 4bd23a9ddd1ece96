// strongSwan's VICI wire format: messages (nested sections of key/value pairs and lists of
// values) and the packets that carry them over the daemon's socket.
//
//   transport   u32 big-endian length of the packet, then the packet
//   packet      u8 type; the named types (command request, event register and unregister,
//               event) then carry u8 name length + name; then the message
//   message     elements: section start 1 (u8 length + name), section end 2,
//               key/value 3 (u8 length + key, u16 big-endian length + value),
//               list start 4 (u8 length + name), list item 5 (u16 length + value), list end 6
//
// Values are byte strings (held in std::string). Encoding fails on a name longer than 255
// bytes or a value longer than 65,535; decoding fails on anything that is not exactly one
// well-formed message: an unknown element, a length past the end, an unbalanced section or
// list, an element out of place. Packets are at most `viciPacketLimit` bytes either way.
// Plain functions and values; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kelo::platform {

constexpr std::size_t viciPacketLimit = 512 * 1024; // the daemon's own limit

struct ViciEntry;

struct ViciSection {
    std::vector<ViciEntry> entries; // in wire order

    ViciSection& add(std::string key, std::string value);
    ViciSection& addList(std::string name, std::vector<std::string> items);
    ViciSection& addSection(std::string name, ViciSection);

    // The first entry of that name and kind, or null.
    const std::string* value(std::string_view key) const;
    const std::vector<std::string>* list(std::string_view name) const;
    const ViciSection* section(std::string_view name) const;

    friend bool operator==(const ViciSection&, const ViciSection&) = default;
};

struct ViciEntry {
    std::string name;
    std::variant<std::string, std::vector<std::string>, ViciSection> value;

    friend bool operator==(const ViciEntry&, const ViciEntry&) = default;
};

enum class ViciPacketType : std::uint8_t {
    CommandRequest = 0,
    CommandResponse = 1,
    CommandUnknown = 2,
    EventRegister = 3,
    EventUnregister = 4,
    EventConfirm = 5,
    EventUnknown = 6,
    Event = 7,
};

struct ViciPacket {
    ViciPacketType type;
    std::string name; // command or event name; empty for the unnamed types
    ViciSection message;
};

bool isNamed(ViciPacketType);

// The packet with its u32 length in front, ready to write. The bytes are written into one
// buffer of their exact size, so no partial copy of a value (a secret) is left behind in
// memory given back; the buffer is wiped when encoding fails.
[[nodiscard]] std::expected<std::string, std::string> encodePacket(ViciPacketType, std::string_view name, const ViciSection&);
[[nodiscard]] std::expected<std::string, std::string> encodePacket(const ViciPacket&);
// One packet, given without its length prefix.
[[nodiscard]] std::expected<ViciPacket, std::string> decodePacket(std::string_view);

} // namespace kelo::platform
