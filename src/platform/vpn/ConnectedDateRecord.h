// Where kelo keeps the moment its tunnel came up, so that a kelo started again while the
// tunnel runs gives the same connected date: $XDG_STATE_HOME/kelo/tunnel
// (~/.local/state/kelo/tunnel), a GLib key file naming the tunnel by what runs it (a VPN
// service's name for this one run of the tunnel) and the configuration it runs.
//
// Guarantees
// - `find` answers the recorded moment only for the same run of the same configuration; a
//   missing, unreadable or damaged record is no record.
// - `record` replaces the file as a whole (PrivateFile.h); failures are dropped, as the date
//   only falls back to the moment a later kelo first sees the tunnel up.
// Blocking file calls; any thread, one call at a time.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace kelo::platform {

struct TunnelIdentity {
    // NetworkManager: the activation's object path; charon: the IKE SA's unique id and SPI.
    std::string running;
    // NetworkManager: the profile's UUID; charon: the connection's name.
    std::string configuration;

    friend bool operator==(const TunnelIdentity&, const TunnelIdentity&) = default;
};

class ConnectedDateRecord {
public:
    static std::filesystem::path defaultLocation();

    explicit ConnectedDateRecord(std::filesystem::path file)
        : m_file(std::move(file))
    {
    }

    std::optional<std::chrono::system_clock::time_point> find(const TunnelIdentity&) const;
    void record(const TunnelIdentity&, std::chrono::system_clock::time_point connected) const;
    void clear() const;

private:
    std::filesystem::path m_file;
};

} // namespace kelo::platform
