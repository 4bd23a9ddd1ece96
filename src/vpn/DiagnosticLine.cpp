#include "vpn/DiagnosticLine.h"

#include <cstdio>
#include <string>

namespace kelo::vpn {

namespace {

// Control characters, as outside text may hold (a server address as given), are written as
// escapes, so that a line is always one line and no text can pose as a line of its own.
void appendEscaped(std::string& line, std::string_view item)
{
    static constexpr char hex[] = "0123456789abcdef";
    for (const unsigned char c : item) {
        if (c >= 0x20 && c != 0x7f) {
            line += char(c);
            continue;
        }
        switch (c) {
        case '\n':
            line += "\\n";
            break;
        case '\r':
            line += "\\r";
            break;
        case '\t':
            line += "\\t";
            break;
        default:
            line += "\\x";
            line += hex[c >> 4];
            line += hex[c & 0xf];
        }
    }
}

} // namespace

void writeDiagnosticLine(std::initializer_list<std::string_view> items)
{
    std::string line;
    for (auto item : items) {
        if (!line.empty())
            line += ' ';
        appendEscaped(line, item);
    }
    line += '\n';
    // stdio locks the stream for each call, so one call keeps the line whole.
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

void writeTaggedLine(std::string_view message)
{
    writeDiagnosticLine({ diagnosticTag, message });
}

} // namespace kelo::vpn
