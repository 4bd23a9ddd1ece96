/*
 * Reads and locks the default collection through libsecret, so that tests can compare what the
 * keychain layer claims with what the keyring holds. Both entry points first connect to the
 * service and then look up the collection; a failure at either step is recorded in the current
 * test. The search copies what it finds into plain strings, so no GLib object outlives the call.
 */
#include "KeyringInspector.h"

#include "platform/keychain/GLibOwned.h"

#include <gtest/gtest.h>

namespace kelo::test {
namespace {

using ServicePointer = platform::GObjectOwned<SecretService>;
using CollectionPointer = platform::GObjectOwned<SecretCollection>;
using TablePointer = platform::GHashTableOwned;

// Frees the error, so the caller's pointer must not be used afterwards. Null is allowed.
std::string takeErrorMessage(GError* error)
{
    std::string message = error ? error->message : "no error given";
    g_clear_error(&error);
    return message;
}

// The default collection, or none after failing the current test.
CollectionPointer defaultCollection(const ServicePointer& service)
{
    GError* error = nullptr;
    // No collection behind the alias gives null without an error, which the message then reports
    // as "no error given".
    CollectionPointer collection(secret_collection_for_alias_sync(service.get(), "default", SECRET_COLLECTION_NONE, nullptr, &error));
    EXPECT_TRUE(collection) << "no default collection: " << takeErrorMessage(error);
    return collection;
}

ServicePointer service()
{
    GError* error = nullptr;
    ServicePointer service(secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error));
    EXPECT_TRUE(service) << "no Secret Service: " << takeErrorMessage(error);
    return service;
}

} // namespace

std::vector<KeyringItem> keyringItems(const std::map<std::string, std::string>& attributes)
{
    const auto secrets = service();
    if (!secrets)
        return {};
    const auto collection = defaultCollection(secrets);
    if (!collection)
        return {};
    // The table has no destroy functions: it borrows the strings of `attributes`, which outlive
    // the search.
    TablePointer query(g_hash_table_new(g_str_hash, g_str_equal));
    for (const auto& [name, value] : attributes)
        g_hash_table_insert(query.get(), const_cast<char*>(name.c_str()), const_cast<char*>(value.c_str()));
    GError* error = nullptr;
    GList* found = secret_collection_search_sync(collection.get(), nullptr, query.get(), SECRET_SEARCH_ALL, nullptr, &error);
    // The error decides, not the list, because a null list also means that nothing matched.
    if (error) {
        ADD_FAILURE() << "cannot search the default collection: " << takeErrorMessage(error);
        return {};
    }
    std::vector<KeyringItem> items;
    for (GList* entry = found; entry; entry = entry->next) {
        auto* item = static_cast<SecretItem*>(entry->data);
        KeyringItem inspected { g_dbus_proxy_get_object_path(G_DBUS_PROXY(item)), {}, {} };
        char* label = secret_item_get_label(item);
        inspected.label = label ? label : "";
        g_free(label);
        TablePointer itemAttributes(secret_item_get_attributes(item));
        GHashTableIter entries;
        gpointer name = nullptr;
        gpointer value = nullptr;
        g_hash_table_iter_init(&entries, itemAttributes.get());
        while (g_hash_table_iter_next(&entries, &name, &value))
            inspected.attributes.emplace(static_cast<const char*>(name), static_cast<const char*>(value));
        items.push_back(std::move(inspected));
    }
    // Drops the items and the list together, after paths, labels and attributes have been copied.
    g_list_free_full(found, g_object_unref);
    return items;
}

void lockDefaultCollection()
{
    const auto secrets = service();
    ASSERT_TRUE(secrets);
    const auto collection = defaultCollection(secrets);
    ASSERT_TRUE(collection);
    // A list of one element on the stack, which borrows the collection and needs no freeing.
    GList objects { collection.get(), nullptr, nullptr };
    GError* error = nullptr;
    const int locked = secret_service_lock_sync(secrets.get(), &objects, nullptr, nullptr, &error);
    ASSERT_EQ(locked, 1) << "cannot lock the default collection: " << takeErrorMessage(error);
}

} // namespace kelo::test
