/*
 * Trims by decoding UTF-8 from both ends. trimWhiteSpaceAndNewlines moves two offsets towards each
 * other, one whole code point at a time, using decodeAt at the front and startOfLast at the back.
 * Either scan stops at the first sequence that does not decode or is not white space. The result
 * is a view into the caller's bytes, so it must not outlive them.
 */
#include "device/WhiteSpace.h"

#include <cstdint>
#include <optional>

namespace kelo::device {

namespace {

bool isWhiteSpaceOrNewline(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A)
        || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

struct CodePoint {
    char32_t value;
    std::size_t length;
};

// The UTF-8 sequence starting at `at`, if it is a well-formed one.
std::optional<CodePoint> decodeAt(std::string_view text, std::size_t at)
{
    auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    std::uint8_t lead = byte(at);
    // The lead byte's high bits give the length: 0xE2 >> 4 is 0xE, so three bytes. A continuation
    // byte (10xxxxxx) fits no pattern and yields 0.
    std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || at + length > text.size())
        return std::nullopt;
    // The mask drops the length bits: E2 80 83 starts as 0x2, then becomes 0x80 and finally
    // 0x2003.
    char32_t value = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80)
            return std::nullopt;
        value = (value << 6) | (byte(at + i) & 0x3F);
    }
    return CodePoint { value, length };
}

// Where the sequence that ends just before `end` starts: at most four bytes back.
std::optional<std::size_t> startOfLast(std::string_view text, std::size_t end)
{
    for (std::size_t length = 1; length <= 4 && length <= end; ++length) {
        auto decoded = decodeAt(text, end - length);
        // The sequence must reach exactly to `end`; otherwise an "a" before a stray continuation
        // byte would pass as a two-byte match.
        if (decoded && decoded->length == length)
            return end - length;
    }
    return std::nullopt;
}

} // namespace

std::string_view trimWhiteSpaceAndNewlines(std::string_view text)
{
    std::size_t begin = 0, end = text.size();
    while (begin < end) {
        auto c = decodeAt(text.substr(0, end), begin);
        if (!c || !isWhiteSpaceOrNewline(c->value))
            break;
        begin += c->length;
    }
    while (end > begin) {
        auto start = startOfLast(text.substr(0, end), end);
        // Dereferencing the decoded value is sound because startOfLast has just decoded the same
        // bytes.
        if (!start || *start < begin || !isWhiteSpaceOrNewline(decodeAt(text, *start)->value))
            break;
        end = *start;
    }
    return text.substr(begin, end - begin);
}

} // namespace kelo::device
