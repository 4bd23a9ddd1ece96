#include "modules/SystemServices.h"

#include "platform/app/ProgramModule.h"
#include "platform/net/PingSocket.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace kelo::modules {
namespace {

platform::ProgramModule servicesModule("kelo-services.so");
// Written once, before `registered` is set: on the loading thread, or before main when linked in.
SystemServiceMakers registeredMakers {};
std::atomic<bool> registered = false;

const SystemServiceMakers& makers()
{
    if (!registered) {
        const auto loaded = servicesModule.load();
        if (!loaded || !registered) {
            std::fprintf(stderr, "kelo: no keychain or VPN service: %s\n",
                loaded ? "kelo-services.so registered none" : loaded.error().c_str());
            std::fflush(nullptr);
            std::_Exit(1);
        }
    }
    return registeredMakers;
}

// The Secret Service's keychain, made at the first call on it.
class DeferredKeychain final : public platform::Keychain {
public:
    std::expected<void, platform::KeychainError> deleteItems(const platform::GenericPasswordAttributes& attributes) override
    {
        return keychain().deleteItems(attributes);
    }
    std::expected<void, platform::KeychainError> addItem(const platform::GenericPasswordAttributes& attributes,
        std::span<const std::byte> value) override
    {
        return keychain().addItem(attributes, value);
    }
    std::expected<std::vector<std::byte>, platform::KeychainError> copyPersistentReference(
        const platform::GenericPasswordAttributes& attributes) override
    {
        return keychain().copyPersistentReference(attributes);
    }
    std::expected<std::vector<std::byte>, platform::KeychainError> copyValue(std::span<const std::byte> persistentReference) override
    {
        return keychain().copyValue(persistentReference);
    }
    std::expected<bool, platform::KeychainError> isDefaultCollectionLocked() override
    {
        return keychain().isDefaultCollectionLocked();
    }

private:
    platform::Keychain& keychain()
    {
        std::call_once(m_made, [this] { m_keychain = makers().keychain(); });
        return *m_keychain;
    }

    std::once_flag m_made;
    std::shared_ptr<platform::Keychain> m_keychain;
};

// The application's one VPN manager, made at the source's first call (from any thread;
// callers that come at once all wait for the one manager), the same manager at every call after.
platform::VPNManagerSource sharedVPNManager(platform::ViciSocketLocation viciSocket, std::shared_ptr<platform::Keychain> keychain)
{
    struct Shared {
        std::once_flag made;
        std::shared_ptr<platform::VPNManager> manager;
    };
    return [shared = std::make_shared<Shared>(), viciSocket = std::move(viciSocket), keychain = std::move(keychain)] {
        std::call_once(shared->made, [&] { shared->manager = makers().vpnManager(viciSocket, keychain); });
        return shared->manager;
    };
}

} // namespace

ModuleServices systemServices()
{
    auto keychain = std::make_shared<DeferredKeychain>();
    auto vpnManager = sharedVPNManager(platform::ViciSocketLocation::fromEnvironment(), keychain);
    return { std::move(keychain), std::move(vpnManager), platform::PingSocket::create };
}

void prepareSystemServices()
{
    if (!registered)
        servicesModule.startLoading();
}

void registerSystemServiceMakers(SystemServiceMakers makers)
{
    registeredMakers = makers;
    registered = true;
}

} // namespace kelo::modules
