// The VPN module's diagnostic lines on standard output: the items of a line separated by one
// space, ending with a newline. A tagged line is the tag "KeloSeriviceTAG" and a message.
// Control characters in the items are written as escapes (\n, \r, \t, \xHH), so a line is
// exactly one line whatever outside text it quotes.
// Any thread; a line is written whole, never mixed with another thread's line.
#pragma once

#include <initializer_list>
#include <string_view>

namespace kelo::vpn {

// Spelled as it is on purpose: the lines are read by what watches the program's output, which
// looks for exactly this tag.
inline constexpr std::string_view diagnosticTag = "KeloSeriviceTAG";

void writeDiagnosticLine(std::initializer_list<std::string_view> items);
void writeTaggedLine(std::string_view message);

} // namespace kelo::vpn
