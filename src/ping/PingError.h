// The echo engine's closed set of errors. A value: two errors are equal when they are the
// same case with equal values.
#pragma once

#include <cstdint>
#include <string>

namespace kelo::ping {

class [[nodiscard]] PingError {
public:
    enum class Case : std::uint8_t {
        invalidLength, // received: the datagram's length
        checksumMismatch, // received, calculated
        invalidType, // received
        invalidCode, // received
        identifierMismatch, // received, expected
        invalidSequenceIndex, // received, expected
        socketOptionsSetError, // err: the failed call's return value
        responseTimeout,
        unknownHostError,
        addressLookupError,
        hostNotFound,
        addressMemoryError,
        requestError,
        requestTimeout,
        checksumOutOfBounds,
        unexpectedPayloadLength,
        packageCreationFailed,
        socketNil,
        invalidHeaderOffset,
    };

    static PingError invalidLength(std::int64_t received) { return { Case::invalidLength, received }; }
    static PingError checksumMismatch(std::uint16_t received, std::uint16_t calculated) { return { Case::checksumMismatch, received, calculated }; }
    static PingError invalidType(std::uint8_t received) { return { Case::invalidType, received }; }
    static PingError invalidCode(std::uint8_t received) { return { Case::invalidCode, received }; }
    static PingError identifierMismatch(std::uint16_t received, std::uint16_t expected) { return { Case::identifierMismatch, received, expected }; }
    static PingError invalidSequenceIndex(std::int64_t received, std::int64_t expected) { return { Case::invalidSequenceIndex, received, expected }; }
    static PingError socketOptionsSetError(std::int32_t err) { return { Case::socketOptionsSetError, err }; }
    // The cases without values.
    PingError(Case c)
        : PingError(c, 0, 0)
    {
    }

    Case kind() const { return m_case; }
    // The case's values, in the order listed above; 0 where a case has fewer.
    std::int64_t first() const { return m_first; }
    std::int64_t second() const { return m_second; }

    std::string description() const;
    friend bool operator==(const PingError&, const PingError&) = default;

private:
    PingError(Case c, std::int64_t first, std::int64_t second = 0)
        : m_case(c)
        , m_first(first)
        , m_second(second)
    {
    }

    Case m_case;
    std::int64_t m_first;
    std::int64_t m_second;
};

} // namespace kelo::ping
