/*
 * Draws kernel randomness into fixed-size values and shapes 16 bytes into a version-4 UUID. Both
 * kinds of draw go through one fill loop, which returns only with the whole buffer written, so the
 * callers can leave their variables uninitialised. The text form is built from the stored bytes on
 * each call.
 */
#include "platform/random/Random.h"

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string_view>

#include <sys/random.h>

namespace kelo::platform {
namespace {

void fillRandom(std::span<std::byte> buffer)
{
    while (!buffer.empty()) {
        const ssize_t count = ::getrandom(buffer.data(), buffer.size(), 0);
        // A draw may answer fewer bytes than asked, so the span moves past those received and the
        // loop asks for the rest.
        if (count >= 0)
            buffer = buffer.subspan(static_cast<std::size_t>(count));
        else if (errno != EINTR) {
            std::perror("kelo: getrandom");
            std::abort();
        }
    }
}

} // namespace

std::uint64_t randomBits()
{
    std::uint64_t bits;
    fillRandom(std::as_writable_bytes(std::span(&bits, 1)));
    return bits;
}

Uuid::Uuid(const std::array<std::uint8_t, 16>& bytes) noexcept
    : m_bytes(bytes)
{
}

Uuid Uuid::random()
{
    std::array<std::uint8_t, 16> bytes;
    fillRandom(std::as_writable_bytes(std::span(bytes)));
    return version4(bytes);
}

Uuid Uuid::version4(std::array<std::uint8_t, 16> bytes) noexcept
{
    // The top four bits of byte 6 become 0100 and the top two of byte 8 become 10: 0xff in both
    // gives 0x4f and 0xbf.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);
    return Uuid(bytes);
}

const std::array<std::uint8_t, 16>& Uuid::bytes() const noexcept
{
    return m_bytes;
}

std::string Uuid::toString() const
{
    constexpr std::string_view digits = "0123456789ABCDEF";
    std::string text;
    for (std::size_t i = 0; i < m_bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            text += '-';
        text += digits[m_bytes[i] >> 4];
        text += digits[m_bytes[i] & 0x0f];
    }
    return text;
}

} // namespace kelo::platform
