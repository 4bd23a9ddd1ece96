// The user's keychain: generic-password items, their persistent references, and the value
// behind a reference. Here the keychain is the freedesktop Secret Service on the session bus
// (gnome-keyring, KWallet, KeePassXC, ...), reached through libsecret, and the items live in
// its default collection: SecretServiceKeychain.h, the one implementation of this interface,
// which the program makes once at start-up and passes to whatever needs the keychain
// (modules/SystemServices.h). Unit tests pass a double of their own instead.
//
// Guarantees
// - Any thread, several calls at once; they take turns on the process's one link to the
//   Secret Service (SecretServiceLink), one call at a time. A call blocks its thread until it
//   has its answer, for at most `keychainDeadline` from its start, its wait for its turn
//   included: then it is cancelled and fails with DeadlineExceeded. No bus, no keyring
//   daemon, a locked collection and a daemon that never answers all end within that time.
// - A call runs its D-Bus traffic on the link's GLib main context, the calling thread's
//   thread-default context for the duration of the call. It neither needs nor runs any loop
//   the thread may have; on the main thread, the main run loop's work waits until it returns.
// - The link (a session bus connection of its own and one encrypted session with the
//   daemon) is opened by the first call that needs it and kept while the process runs; the
//   daemon ends the session when the process leaves the bus. It is opened again when the
//   daemon is restarted or the session bus's address changes: at most the first call after
//   that fails (Unavailable), and the next one works against the new daemon.
// - Nothing is ever shown to the user: no call can raise a prompt. A locked or missing
//   default collection fails the call instead, and so does a daemon that asks for a prompt
//   anyway (InteractionNotAllowed).
// - An item is stored with the Secret Service attributes
//     xdg:schema   "kelo.keychain.GenericPassword"   (the item class)
//     generic      the generic attribute's bytes
//     account      the account's bytes
//     service      the service
//     accessible   "always-this-device-only"          (the accessibility; the Secret
//                                                      Service has no counterpart to it)
//   labelled with the service, and its value is the secret (content type
//   application/octet-stream), which travels over the bus encrypted when the daemon allows
//   it. The Secret Service keeps attribute values unencrypted, so they must not be private.
//   Attribute values are texts there: bytes that are not UTF-8, or that hold a NUL, fail
//   the call with InvalidAttributes before anything is sent.
// - `deleteItems` deletes every item of the default collection that carries the attributes
//   (extra attributes of an item do not matter). Finding none is success.
// - `addItem` adds a new item; when an item with the attributes exists already, it fails
//   with DuplicateItem and changes nothing. It never updates an item in place.
// - `copyPersistentReference` answers the reference of the first item that carries the
//   attributes: the item's D-Bus object path as bytes, opaque to the caller. It stays valid
//   until the item is deleted, also across processes and restarts of the daemon.
// - `copyValue` answers the value of the item a reference names, in any collection;
//   ItemNotFound for an unknown, stale or malformed reference, Locked for an item whose
//   collection is locked.
// - `isDefaultCollectionLocked` answers whether the default collection is locked, as it is
//   until the user unlocks it (the calls above then fail with Locked); it never unlocks it.
//
// Failure
// - Unavailable: no session bus, no Secret Service on it, or the service failed the call.
//   NoDefaultCollection, Locked, ItemNotFound, DuplicateItem, InvalidAttributes,
//   InteractionNotAllowed and DeadlineExceeded as above.
// - Nothing is written to standard output or error, in failure or success; the value is
//   never logged nor written to a file by this layer.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace kelo::platform {

constexpr std::chrono::milliseconds keychainDeadline { 1000 };

enum class KeychainAccessibility {
    AlwaysThisDeviceOnly, // readable at any time, never moved to another device
};

// A generic-password item's attributes: what an item is stored with and what a query matches.
struct GenericPasswordAttributes {
    std::vector<std::byte> generic;
    std::vector<std::byte> account;
    std::string service;
    KeychainAccessibility accessible = KeychainAccessibility::AlwaysThisDeviceOnly;
};

enum class [[nodiscard]] KeychainError {
    Unavailable,
    NoDefaultCollection,
    Locked,
    ItemNotFound,
    DuplicateItem,
    InvalidAttributes,
    InteractionNotAllowed,
    DeadlineExceeded,
};

class Keychain {
public:
    virtual ~Keychain() = default;

    [[nodiscard]] virtual std::expected<void, KeychainError> deleteItems(const GenericPasswordAttributes&) = 0;
    [[nodiscard]] virtual std::expected<void, KeychainError> addItem(const GenericPasswordAttributes&, std::span<const std::byte> value) = 0;
    [[nodiscard]] virtual std::expected<std::vector<std::byte>, KeychainError> copyPersistentReference(const GenericPasswordAttributes&) = 0;
    [[nodiscard]] virtual std::expected<std::vector<std::byte>, KeychainError> copyValue(std::span<const std::byte> persistentReference) = 0;
    [[nodiscard]] virtual std::expected<bool, KeychainError> isDefaultCollectionLocked() = 0;
};

} // namespace kelo::platform
