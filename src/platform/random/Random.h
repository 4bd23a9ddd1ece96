// The system's random source (getrandom(2)), for identifiers and anything else that must not be
// guessable.
//
// Thread: any; nothing is shared between calls.
// Guarantees: every draw comes straight from the kernel's cryptographically secure generator,
// blocking only until it is seeded early in boot; interrupted reads are retried.
// Failure: getrandom cannot fail on supported kernels, so if it does the process prints the reason
// and aborts rather than hand out predictable values.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace kelo::platform {

std::uint64_t randomBits();

// A random (version 4, RFC 4122 variant) UUID.
class Uuid {
public:
    [[nodiscard]] static Uuid random();
    // Marks 16 random-looking bytes (drawn elsewhere, or a hash) as a version-4 UUID.
    [[nodiscard]] static Uuid version4(std::array<std::uint8_t, 16> bytes) noexcept;

    const std::array<std::uint8_t, 16>& bytes() const noexcept;

    // Uppercase hex in 8-4-4-4-12 groups, e.g. "1B4E28BA-2FA1-41D2-883F-0016D3CCA427".
    std::string toString() const;

    friend bool operator==(const Uuid&, const Uuid&) = default;

private:
    explicit Uuid(const std::array<std::uint8_t, 16>& bytes) noexcept;

    std::array<std::uint8_t, 16> m_bytes;
};

} // namespace kelo::platform
