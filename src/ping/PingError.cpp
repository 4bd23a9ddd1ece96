/*
 * Turns an error into text: the case's name, followed in parentheses by the values that case
 * carries, labelled by meaning.
 */
#include "ping/PingError.h"

#include <array>
#include <string_view>

namespace kelo::ping {

std::string PingError::description() const
{
    // Indexed by the enumerator's number, so the order must follow PingError::Case exactly. A new
    // case needs its name at the same position and a larger array size; at() throws for a number
    // beyond the table.
    static constexpr std::array<std::string_view, 19> names = {
        "invalidLength", "checksumMismatch", "invalidType", "invalidCode", "identifierMismatch",
        "invalidSequenceIndex", "socketOptionsSetError", "responseTimeout", "unknownHostError",
        "addressLookupError", "hostNotFound", "addressMemoryError", "requestError", "requestTimeout",
        "checksumOutOfBounds", "unexpectedPayloadLength", "packageCreationFailed", "socketNil",
        "invalidHeaderOffset",
    };
    std::string text(names.at(static_cast<std::size_t>(m_case)));
    switch (m_case) {
    case Case::invalidLength:
    case Case::invalidType:
    case Case::invalidCode:
        return text + "(received: " + std::to_string(m_first) + ")";
    case Case::socketOptionsSetError:
        return text + "(err: " + std::to_string(m_first) + ")";
    case Case::checksumMismatch:
        // For example, checksumMismatch(received: 4660, calculated: 22136).
        return text + "(received: " + std::to_string(m_first) + ", calculated: " + std::to_string(m_second) + ")";
    case Case::identifierMismatch:
    case Case::invalidSequenceIndex:
        return text + "(received: " + std::to_string(m_first) + ", expected: " + std::to_string(m_second) + ")";
    default:
        return text;
    }
}

} // namespace kelo::ping
