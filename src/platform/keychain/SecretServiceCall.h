// One keychain call's conversation with the Secret Service, on the calling thread, over the
// process's one link (SecretServiceLink).
//
// Construction waits for the link until the call's deadline (keychainDeadline from then);
// a call that cannot have it in time fails every step with DeadlineExceeded. Holding it, the
// call makes the link's context the calling thread's thread-default context and arms the
// rest of the deadline on it; destruction disarms it, runs what the call's steps left queued
// there, gives the thread its previous context back and lets the link go.
// Every step is started asynchronously with the call's cancellable and awaited by running
// the link's context, where the deadline's timeout, which cancels the cancellable, is
// dispatched too. (libsecret's *_sync functions would wait in nested contexts of their own,
// where that timeout could never fire.) Once the deadline has passed, every step fails with
// DeadlineExceeded. Cancelled steps complete too, so none outlives its call.
//
// Round trips: the connection and the service proxy are opened once per process (again when
// the link forgot them), the encrypted session by the first call that moves a secret. Every
// call reads the default collection's alias and its Locked property, sending them together
// with the step that needs the collection (a search), addressed to the path read last time;
// only a changed alias costs a second exchange. Items are searched and deleted and secrets
// read with plain D-Bus calls; libsecret opens the session, creates items and encrypts and
// decrypts the secrets.
// A step that fails with the service unavailable makes the link forget the service proxy,
// so the next call opens it again.
#pragma once

#include "platform/keychain/GLibOwned.h"
#include "platform/keychain/Keychain.h"
#include "platform/keychain/SecretServiceLink.h"

#include <chrono>
#include <expected>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

namespace kelo::platform {

class SecretServiceCall {
public:
    SecretServiceCall();
    ~SecretServiceCall();
    SecretServiceCall(const SecretServiceCall&) = delete;
    SecretServiceCall& operator=(const SecretServiceCall&) = delete;

    // The paths of the default collection's items that carry `attributes` (a{ss}), in the
    // daemon's order. Fails when the collection is missing or locked.
    [[nodiscard]] std::expected<std::vector<std::string>, KeychainError> searchDefaultCollection(GVariant* attributes);
    // Creates an item in the default collection from its D-Bus properties and value.
    [[nodiscard]] std::expected<void, KeychainError> createInDefaultCollection(GHashTable* properties, SecretValue*);
    [[nodiscard]] std::expected<void, KeychainError> deleteItem(const std::string& path);
    // The value of the item at `path`; Locked when the item is locked (the daemon gives no
    // value of a locked item), else ItemNotFound when the daemon has none to give.
    [[nodiscard]] std::expected<SecretValueOwned, KeychainError> secret(const std::string& path);
    // Whether the default collection is locked; fails when it is missing.
    [[nodiscard]] std::expected<bool, KeychainError> defaultCollectionLocked();

private:
    // One plain D-Bus method call to the Secret Service: sent, then answered.
    struct Exchange {
        bool sent = false;
        GObjectOwned<GAsyncResult> result;
    };
    // Sends a step on the collection at the path given, into the exchange given.
    using OnCollection = std::function<void(const std::string& path, Exchange&)>;

    template<typename Begin>
    [[nodiscard]] GObjectOwned<GAsyncResult> await(Begin);
    // Sends `method` to `object` (a fresh start when the exchange was sent before).
    void send(Exchange&, const std::string& object, const char* interface, const char* method, GVariant* parameters,
        const GVariantType* reply);
    void sendLockedQuery(Exchange&, const std::string& object, const char* interface);
    // Runs the link's context until every exchange sent has its answer.
    void awaitAll(std::initializer_list<Exchange*>);
    [[nodiscard]] std::expected<GVariantOwned, KeychainError> reply(const Exchange&);
    [[nodiscard]] std::expected<bool, KeychainError> locked(const Exchange&);
    [[nodiscard]] std::expected<GDBusConnection*, KeychainError> connection();
    [[nodiscard]] std::expected<SecretService*, KeychainError> service();
    // The default collection's path, checked unlocked. `step`, when given, is sent with the
    // checks into `exchange`, on the path the alias named last, and again on the path it
    // names now when that is another one; it has its answer when this returns.
    [[nodiscard]] std::expected<std::string, KeychainError> defaultCollection(Exchange* exchange = nullptr, const OnCollection& step = {});
    // Why the daemon gave no value for the item at `path`: Locked or ItemNotFound.
    KeychainError withoutValue(const std::string& path);
    // The error a failed step ends the call with; the link forgets the service proxy when
    // the error tells that the service went away.
    KeychainError failure(const GError*);

    SecretServiceLink& m_link;
    const std::chrono::steady_clock::time_point m_deadlineAt;
    SecretServiceLink::Hold m_hold;
    GCancellable* const m_cancellable;
    GSource* m_deadline = nullptr;
    GDBusConnection* m_bus = nullptr; // the link's, once a step has asked for it
    std::string m_collectionPath;     // once a step has checked it
};

} // namespace kelo::platform
