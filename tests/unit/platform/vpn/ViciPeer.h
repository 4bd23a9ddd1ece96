// A stand-in for the daemon's end of a VICI socket, answering with whatever bytes a test
// chooses: it listens at a path and holds one scripted conversation per connection, in turn.
// In a conversation it reads one packet for each scripted answer and writes the answer's raw
// bytes; then it hangs up at once (`hangUp`) or records what else the client sends until the
// client hangs up. A client that comes after the last conversation is not answered, but what
// it sent is recorded too. The peer gives up after a few seconds when a client never comes,
// so a failing test does not hang. Its thread is joined by `received` or on destruction.
#pragma once

#include "platform/vpn/charon/ViciMessage.h"

#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class ViciPeer {
public:
    struct Script {
        std::vector<std::string> answers;
        bool hangUp = false;
    };

    ViciPeer(const std::filesystem::path& socket, Script);
    ViciPeer(const std::filesystem::path& socket, std::vector<Script> conversations);
    ~ViciPeer();
    ViciPeer(const ViciPeer&) = delete;
    ViciPeer& operator=(const ViciPeer&) = delete;

    // The packets the client sent, in order, over all conversations, once they are over, and
    // then those of connections made since and already closed by the client.
    const std::vector<kelo::platform::ViciPacket>& received();

private:
    void converse(const std::vector<Script>&);
    void converse(int connection, const Script&);
    void record(int connection);

    int m_listener = -1;
    std::vector<kelo::platform::ViciPacket> m_received;
    std::thread m_thread;
};

// A unix stream socket bound to `path`, not yet listening. Throws std::system_error.
int boundUnixSocket(const std::filesystem::path&);
// A connection taken from a listening socket; -1 when none comes within a few seconds.
int acceptConnection(int listener);
// One whole packet read from `fd` (length prefix and body), none when the reading fails.
std::optional<kelo::platform::ViciPacket> readPacket(int fd);
// False when the other end is gone.
bool writeAll(int fd, const std::string& bytes);
// `packet` with its length prefix; the test's own packets are always encodable.
std::string encoded(const kelo::platform::ViciPacket& packet);
