// The VICI decoder on any bytes: a packet (without its length prefix) from a daemon. What
// decodes must encode again, and the encoding must decode to the same packet, byte for byte
// the bytes that were decoded.
#include "platform/vpn/charon/ViciMessage.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>

using namespace kelo::platform;

namespace {

[[noreturn]] void fault(const char* what, const std::string& detail = {})
{
    std::fprintf(stderr, "vici: %s %s\n", what, detail.c_str());
    std::abort();
}

// Reads every entry, as a caller looking things up would.
void lookUpEverything(const ViciSection& section)
{
    for (const auto& entry : section.entries) {
        section.value(entry.name);
        section.list(entry.name);
        if (const auto* nested = section.section(entry.name))
            lookUpEverything(*nested);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto decoded = decodePacket(bytes);
    if (!decoded) {
        if (decoded.error().empty())
            fault("a refused packet has no error text");
        return 0;
    }
    lookUpEverything(decoded->message);
    if (!isNamed(decoded->type) && !decoded->name.empty())
        fault("an unnamed packet type came with a name");

    const auto encoded = encodePacket(*decoded);
    if (!encoded)
        fault("a decoded packet does not encode:", encoded.error());
    if (encoded->size() != bytes.size() + 4)
        fault("the encoding differs in length from the packet decoded");
    const std::size_t length = std::size_t(std::uint8_t((*encoded)[0])) << 24 | std::size_t(std::uint8_t((*encoded)[1])) << 16
        | std::size_t(std::uint8_t((*encoded)[2])) << 8 | std::size_t(std::uint8_t((*encoded)[3]));
    if (length != bytes.size())
        fault("the length prefix is not the packet's length");
    const auto body = std::string_view(*encoded).substr(4);
    if (body != bytes)
        fault("the encoding is not the bytes decoded");

    const auto again = decodePacket(body);
    if (!again)
        fault("the encoding of a decoded packet does not decode:", again.error());
    if (again->type != decoded->type || again->name != decoded->name || again->message != decoded->message)
        fault("the encoding decodes to another packet");
    return 0;
}
