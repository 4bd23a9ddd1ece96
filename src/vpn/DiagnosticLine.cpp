#include "vpn/DiagnosticLine.h"

#include <cstdio>
#include <string>

namespace kelo::vpn {

void writeDiagnosticLine(std::initializer_list<std::string_view> items)
{
    std::string line;
    for (auto item : items) {
        if (!line.empty())
            line += ' ';
        line += item;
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
