// One keychain call's conversation with the Secret Service, on the calling thread.
//
// Construction makes a GLib main context, makes it the calling thread's thread-default
// context and arms the deadline on it; destruction drops the proxies the call made, runs
// what they left queued on the context, and gives the thread its previous context back.
// Every step is started asynchronously with the call's cancellable and awaited by running
// the call's own context, where the deadline's timeout, which cancels the cancellable, is
// dispatched too. (libsecret's *_sync functions would wait in nested contexts of their own,
// where that timeout could never fire.) Once the deadline has passed, every step fails with
// DeadlineExceeded.
//
// The proxies belong to this call alone: no proxy, session or context is shared between
// calls or threads, so a call cannot leave work queued where no loop runs. A call that
// moves secrets opens an encrypted session with the daemon and closes it when it ends.
#pragma once

#include "platform/keychain/GLibOwned.h"
#include "platform/keychain/Keychain.h"

#include <expected>
#include <string>
#include <vector>

namespace kelo::platform {

class SecretServiceCall {
public:
    enum class Session { None, ForSecrets };

    explicit SecretServiceCall(Session);
    ~SecretServiceCall();
    SecretServiceCall(const SecretServiceCall&) = delete;
    SecretServiceCall& operator=(const SecretServiceCall&) = delete;

    // The paths of the default collection's items that carry `attributes` (a table of
    // texts), in the daemon's order. Fails when the collection is missing or locked.
    std::expected<std::vector<std::string>, KeychainError> searchDefaultCollection(GHashTable* attributes);
    // Creates an item in the default collection from its D-Bus properties and value.
    std::expected<void, KeychainError> createInDefaultCollection(GHashTable* properties, SecretValue*);
    std::expected<void, KeychainError> deleteItem(const std::string& path);
    // The value of the item at `path`; Locked when the item is locked (the daemon gives no
    // value of a locked item), else ItemNotFound when the daemon has none to give.
    std::expected<SecretValueOwned, KeychainError> secret(const std::string& path);
    // Whether the default collection is locked; fails when it is missing.
    std::expected<bool, KeychainError> defaultCollectionLocked();

private:
    template<typename Start>
    GObjectOwned<GAsyncResult> await(Start);
    std::expected<SecretService*, KeychainError> service();
    std::expected<SecretCollection*, KeychainError> defaultCollection();
    // Why the daemon gave no value for the item at `path`: Locked or ItemNotFound.
    KeychainError withoutValue(const std::string& path);
    KeychainError failure(const GError*) const;
    void closeSession();

    const Session m_session;
    GMainContext* const m_context;
    GCancellable* const m_cancellable;
    GSource* const m_deadline;
    GObjectOwned<SecretService> m_service;
    GObjectOwned<SecretCollection> m_collection;
};

} // namespace kelo::platform
