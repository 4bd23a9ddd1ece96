// The process's one link to the Secret Service, which every keychain call uses in turn: a
// connection of its own to the session bus, libsecret's service proxy on it (promptless, with
// the one encrypted session that moving secrets needs), the GLib main context their traffic
// is dispatched on, and the default collection's path as last read.
//
// Guarantees
// - One call at a time: `enter` waits for the link until a time point and answers a holder
//   that keeps it until it is dropped; nothing of the link is touched without one. The
//   context is dispatched only by the holder, as its thread's thread-default context (a
//   SecretServiceCall does both), so what the link's objects queue between calls (signals
//   from the bus, unsubscriptions) waits for the next call and runs under its hold.
// - Opened on first use and never closed while the process runs: the connection and the
//   session end with the process, whose leaving the bus ends them in the daemon too.
// - Reopened when the service goes away. The connection is forgotten when it has closed
//   or the session bus's address is no longer the one it was made for; the service proxy,
//   and the session with it, when the name's owner is no longer the daemon it was opened
//   with (a restarted daemon) or a call through it failed with the service unavailable.
//   The next call opens what was forgotten.
// - The connection is a private one, not GIO's shared session bus connection: the process
//   is not ended when the bus goes away, and an address change is seen at once.
#pragma once

#include "platform/keychain/GLibOwned.h"
#include "platform/keychain/Keychain.h"

#include <chrono>
#include <expected>
#include <mutex>
#include <string>

namespace kelo::platform {

class SecretServiceLink {
public:
    using Hold = std::unique_lock<std::timed_mutex>;

    static SecretServiceLink& shared();

    // The link, held until the answer is dropped; not held when `until` passed first.
    [[nodiscard]] Hold enter(std::chrono::steady_clock::time_point until);

    GMainContext* context() const { return m_context; }

    // The session bus's address now (DBUS_SESSION_BUS_ADDRESS, or what GIO derives without
    // it); none when there is no session bus to be found.
    [[nodiscard]] static std::expected<std::string, KeychainError> currentBusAddress();
    // The open connection to the bus at `address`; null when there is none (none made yet,
    // closed, or made for another address: what there was is forgotten then, with all on it).
    GDBusConnection* connectionTo(const std::string& address);
    void keepConnection(GObjectOwned<GDBusConnection>, std::string address);

    // The service proxy, null when there is none or its daemon is no longer the name's
    // owner (it is forgotten then).
    SecretService* service();
    void keepService(GObjectOwned<SecretService>);
    // Forgets the service proxy and its session; the session is closed in the daemon,
    // without waiting for an answer, in case the daemon is still there.
    void forgetService();

    // The default collection's path as last read; empty before the first reading.
    const std::string& lastCollectionPath() const { return m_collectionPath; }
    void setLastCollectionPath(std::string path) { m_collectionPath = std::move(path); }

private:
    SecretServiceLink();

    std::timed_mutex m_mutex;
    GMainContext* const m_context;
    std::string m_address;
    GObjectOwned<GDBusConnection> m_connection;
    GObjectOwned<SecretService> m_service;
    std::string m_serviceOwner;
    std::string m_collectionPath;
};

} // namespace kelo::platform
