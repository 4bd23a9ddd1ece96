// What the test bed's peer recorded of the echo replies it wrote (icmp-testbed
// --record-replies; the line format is in tests/fixtures/icmp-peer/IcmpPeer.cpp): for each
// reply, how long the peer held the request, from reading it to writing the reply. So a
// figure can tell the peer's own lateness under load from the pinger's. Read on demand; any
// thread.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <utility>

namespace kelo::bench {

class PeerRecord {
public:
    // The record file the test bed named, if it was asked to keep one.
    static std::optional<std::string> path()
    {
        const char* named = std::getenv("KELO_ICMP_PEER_RECORD");
        return named && *named ? std::optional<std::string>(named) : std::nullopt;
    }

    // Seconds the peer held each reply to `destination` (our address), by its echo identifier
    // and sequence number, as the file stands now.
    static std::map<std::pair<unsigned, unsigned>, double> heldFor(const std::string& destination)
    {
        std::map<std::pair<unsigned, unsigned>, double> held;
        auto file = path();
        if (!file)
            return held;
        std::ifstream lines(*file);
        for (std::string line; std::getline(lines, line);) {
            std::istringstream fields(line);
            std::string source, to;
            unsigned identifier = 0, sequence = 0;
            std::int64_t read = 0, written = 0;
            if (fields >> source >> to >> identifier >> sequence >> read >> written && to == destination)
                held[{ identifier, sequence }] = double(written - read) * 1e-9;
        }
        return held;
    }
};

} // namespace kelo::bench
