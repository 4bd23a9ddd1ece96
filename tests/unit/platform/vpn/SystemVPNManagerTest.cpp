// The system's VPN manager over a saved configuration in a scratch folder and with no VPN
// service running: where and in which order its requests complete, what each does to the
// properties and the file, and what its connection answers without a daemon.
#include "support/RecordingKeychain.h"
#include "support/TemporaryDirectory.h"
#include "platform/vpn/SystemVPNManager.h"
#include "platform/vpn/charon/CharonConnection.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

using namespace kelo::platform;
using namespace std::chrono_literals;

namespace {

using Request = void (VPNManager::*)(VPNManager::CompletionHandler);

// What the connection needs to be started, short of a daemon.
VPNConfiguration connectable()
{
    VPNProtocolIKEv2 protocol;
    protocol.username = "alice";
    protocol.remoteIdentifier = "vpn.example.org";
    protocol.serverAddress = "198.18.0.1";
    // A zero byte in the middle shows whether the reference is kept as bytes rather than as text.
    protocol.passwordReference = { std::byte { 1 }, std::byte { 0 }, std::byte { 2 } };
    // None together with extended authentication is the combination a start accepts;
    // StartRefusesAConfigurationItCannotUseBeforeAskingTheService changes either one and expects a
    // refusal.
    protocol.authenticationMethod = IKEv2AuthenticationMethod::None;
    protocol.useExtendedAuthentication = true;
    return { "Kelo", protocol, true };
}

// Gives each test a scratch folder, a file in it that does not exist yet and a manager over that
// file. The members depend on their order: the tunnel factory and the file take their paths from
// directory, and the manager is created from both.
class SystemVPNManagerTest : public ::testing::Test {
protected:
    // Runs one request and answers what its handler was given.
    std::optional<VPNError> complete(Request request)
    {
        // Shared with the handler, so that a handler called after the wait has given up still
        // finds its promise. A second call of the handler would throw from set_value on the thread
        // that made it.
        auto done = std::make_shared<std::promise<std::optional<VPNError>>>();
        auto outcome = done->get_future();
        ((*manager).*request)([done](std::optional<VPNError> error) { done->set_value(std::move(error)); });
        // An ASSERT cannot be used in a function that returns a value; GoogleTest reports the
        // exception as a failure of the test.
        if (outcome.wait_for(10s) != std::future_status::ready)
            throw std::runtime_error("the completion handler was never called");
        return outcome.get();
    }

    static void expectError(const std::optional<VPNError>& error, VPNErrorCode code)
    {
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->code, code) << error->description;
    }

    TemporaryDirectory directory;
    // The charon tunnel, at a socket where no daemon listens.
    const SystemVPNManager::TunnelFactory charonTunnel = [noDaemon = ViciSocketLocation { (directory.path() / "charon.vici").string() }](
                                                              VPNTunnelService::ConfigurationSource configuration) -> std::unique_ptr<VPNTunnelService> {
        return std::make_unique<CharonConnection>(std::move(configuration), noDaemon, std::make_shared<kelo::test::RecordingKeychain>());
    };
    SavedConfiguration saved { directory.path() / "kelo" / "vpn.conf" };
    std::shared_ptr<SystemVPNManager> manager = SystemVPNManager::create(charonTunnel, saved);
};

} // namespace

TEST_F(SystemVPNManagerTest, HandlersRunOnceEachInRequestOrderOffTheCallersThread)
{
    ASSERT_TRUE(saved.save(connectable()).has_value());
    struct Completion {
        int request;
        std::thread::id thread;
        std::optional<VPNError> error;
    };
    // The handlers run on another thread, so the list is touched only under this lock, by the test
    // as well.
    std::mutex lock;
    std::vector<Completion> completions;
    std::promise<void> lastDone;
    auto handler = [&](int request) {
        return [&, request](std::optional<VPNError> error) {
            std::scoped_lock locked(lock);
            completions.push_back({ request, std::this_thread::get_id(), std::move(error) });
            if (request == 4)
                lastDone.set_value();
        };
    };

    manager->setConfiguration(connectable()); // what the save writes, taken when it is asked
    // The five requests are made without waiting for one another. Requests 0 and 2 load
    // connectable(), 1 writes it again, 3 deletes the file, and 4 finds none, which is a success
    // and leaves the properties cleared.
    manager->loadFromPreferences(handler(0));
    manager->saveToPreferences(handler(1));
    manager->loadFromPreferences(handler(2));
    manager->removeFromPreferences(handler(3));
    manager->loadFromPreferences(handler(4));
    ASSERT_EQ(lastDone.get_future().wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(complete(&VPNManager::loadFromPreferences)) << "a later request lets any repeated call show";

    std::scoped_lock locked(lock);
    ASSERT_EQ(completions.size(), 5u);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(completions[i].request, i);
        EXPECT_NE(completions[i].thread, std::this_thread::get_id()) << "request " << i;
        // The message is built only when the check fails, and then there is an error to take the
        // description from.
        EXPECT_FALSE(completions[i].error.has_value()) << "request " << i << ": " << completions[i].error->description;
    }
    EXPECT_FALSE(std::filesystem::exists(saved.file()));
    EXPECT_EQ(manager->configuration(), VPNConfiguration {});
}

TEST_F(SystemVPNManagerTest, SavedPropertiesAreLoadedByAnotherManager)
{
    const auto configuration = connectable();
    manager->setLocalizedDescription(configuration.localizedDescription);
    manager->setProtocolConfiguration(configuration.protocolConfiguration);
    manager->setEnabled(true);
    EXPECT_FALSE(std::filesystem::exists(saved.file())) << "nothing is saved before saveToPreferences";

    ASSERT_FALSE(complete(&VPNManager::saveToPreferences));
    // The new manager starts with properties of its own, so what it shows after loading can only
    // come from the file.
    manager = SystemVPNManager::create(charonTunnel, saved);
    ASSERT_FALSE(complete(&VPNManager::loadFromPreferences));

    EXPECT_EQ(manager->localizedDescription(), configuration.localizedDescription);
    EXPECT_EQ(manager->protocolConfiguration(), configuration.protocolConfiguration);
    EXPECT_TRUE(manager->isEnabled());
}

TEST_F(SystemVPNManagerTest, SavingWithoutProtocolSettingsIsAnError)
{
    // SavedConfiguration itself stores a configuration without a protocol; the refusal comes from
    // the manager, before a file is written.
    manager->setConfiguration({ "Kelo", std::nullopt, true });

    expectError(complete(&VPNManager::saveToPreferences), VPNErrorCode::ConfigurationInvalid);
    EXPECT_FALSE(std::filesystem::exists(saved.file()));
}

TEST_F(SystemVPNManagerTest, LoadingNothingClearsTheProperties)
{
    // Set first so that the load has something to clear: finding no file is a success, and it
    // replaces the properties with default ones.
    manager->setConfiguration(connectable());

    EXPECT_FALSE(complete(&VPNManager::loadFromPreferences));
    EXPECT_EQ(manager->configuration(), VPNConfiguration {});
}

TEST_F(SystemVPNManagerTest, ADamagedFileNeverLocksTheUserIn)
{
    const std::string damaged = "[Configuration]\nVersion=1\nEnabled=perhaps\n";
    std::vector<std::string> notices;
    // The lines are read without a lock. This relies on a notice being given before the request's
    // handler is called, since complete() waits for the handler and nothing else.
    manager->onNotice = [&](const std::string& line) { notices.push_back(line); };
    // Searches by prefix, since the rest of the name differs from one setting aside to the next.
    const auto keptAside = [&] {
        std::vector<std::filesystem::path> kept;
        for (const auto& entry : std::filesystem::directory_iterator(saved.file().parent_path())) {
            if (entry.path().filename().string().starts_with("vpn.conf.damaged-"))
                kept.push_back(entry.path());
        }
        return kept;
    };

    // A load takes it for nothing saved and leaves it as it is.
    directory.write("kelo/vpn.conf", damaged);
    manager->setConfiguration(connectable());
    EXPECT_FALSE(complete(&VPNManager::loadFromPreferences));
    EXPECT_EQ(manager->configuration(), VPNConfiguration {});
    EXPECT_EQ(directory.read(saved.file()), damaged);
    EXPECT_TRUE(notices.empty());

    // A save keeps it aside, says where, and saves.
    manager->setConfiguration(connectable());
    EXPECT_FALSE(complete(&VPNManager::saveToPreferences));
    auto kept = keptAside();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(directory.read(kept[0]), damaged);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_NE(notices[0].find(kept[0].string()), std::string::npos) << notices[0];
    const auto reloaded = saved.load();
    ASSERT_TRUE(reloaded.has_value()) << reloaded.error().description;
    EXPECT_EQ(*reloaded, std::optional(connectable()));

    // A removal keeps it aside too, and answers that it is done.
    std::filesystem::remove(kept[0]);
    directory.write("kelo/vpn.conf", damaged);
    // Without a file a removal is an error; with a damaged one it succeeds, because the file is
    // out of the way afterwards.
    EXPECT_FALSE(complete(&VPNManager::removeFromPreferences));
    // The file kept by the save was deleted above, so the one found now must come from the
    // removal.
    kept = keptAside();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(directory.read(kept[0]), damaged);
    EXPECT_FALSE(std::filesystem::exists(saved.file()));
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_NE(notices[1].find(kept[0].string()), std::string::npos) << notices[1];
}

TEST_F(SystemVPNManagerTest, RemovingDeletesTheFileAndClearsTheProperties)
{
    manager->setConfiguration(connectable());
    // Properties that were never saved do not count: without a file there is nothing to remove.
    expectError(complete(&VPNManager::removeFromPreferences), VPNErrorCode::ConfigurationInvalid);

    // Also shows that the refused removal left the properties alone, for a save without protocol
    // settings would be an error.
    ASSERT_FALSE(complete(&VPNManager::saveToPreferences));
    ASSERT_TRUE(std::filesystem::exists(saved.file()));
    EXPECT_FALSE(complete(&VPNManager::removeFromPreferences));
    EXPECT_FALSE(std::filesystem::exists(saved.file()));
    EXPECT_EQ(manager->configuration(), VPNConfiguration {});
}

TEST_F(SystemVPNManagerTest, ConnectionWithoutTheServiceRunning)
{
    // Taken before the load and used after it: the connection follows the manager's current
    // properties, not a copy from the moment it was first asked for.
    auto& connection = manager->connection();
    ASSERT_TRUE(saved.save(connectable()).has_value());
    // The file exists, but the status goes by the loaded properties, which are still empty.
    EXPECT_EQ(connection.status(), VPNStatus::Invalid) << "nothing is loaded yet";

    ASSERT_FALSE(complete(&VPNManager::loadFromPreferences));
    EXPECT_EQ(connection.status(), VPNStatus::Disconnected);
    EXPECT_FALSE(connection.connectedDate().has_value());

    // The configuration passes the checks, so the start gets as far as the socket, where nobody
    // listens.
    const auto started = connection.startVPNTunnel();
    ASSERT_FALSE(started.has_value());
    EXPECT_EQ(started.error().code, VPNErrorCode::ConnectionFailed);
    EXPECT_NE(started.error().description.find("is not running"), std::string::npos) << started.error().description;
    EXPECT_TRUE(connection.stopVPNTunnel().has_value()) << "without a daemon nothing runs";
}

TEST_F(SystemVPNManagerTest, StartRefusesAConfigurationItCannotUseBeforeAskingTheService)
{
    // Changes one thing in an otherwise usable configuration, so the refusal can only be due to
    // that. Each call starts from a fresh connectable(), and change works on the protocol inside
    // it by reference.
    auto withProtocol = [](auto change) {
        auto configuration = connectable();
        change(*configuration.protocolConfiguration);
        return configuration;
    };
    auto disabled = connectable();
    disabled.enabled = false;
    const struct {
        const char* label;
        VPNConfiguration configuration;
        VPNErrorCode code;
    } cases[] = {
        { "no protocol settings", { "Kelo", std::nullopt, true }, VPNErrorCode::ConfigurationInvalid },
        { "not enabled", disabled, VPNErrorCode::ConfigurationDisabled },
        { "a certificate", withProtocol([](auto& p) { p.authenticationMethod = IKEv2AuthenticationMethod::Certificate; }), VPNErrorCode::ConfigurationInvalid },
        { "a shared secret", withProtocol([](auto& p) { p.authenticationMethod = IKEv2AuthenticationMethod::SharedSecret; }), VPNErrorCode::ConfigurationInvalid },
        { "no extended authentication", withProtocol([](auto& p) { p.useExtendedAuthentication = false; }), VPNErrorCode::ConfigurationInvalid },
        { "no server address", withProtocol([](auto& p) { p.serverAddress.reset(); }), VPNErrorCode::ConfigurationInvalid },
        { "an empty server address", withProtocol([](auto& p) { p.serverAddress = ""; }), VPNErrorCode::ConfigurationInvalid },
        { "no remote identifier", withProtocol([](auto& p) { p.remoteIdentifier.reset(); }), VPNErrorCode::ConfigurationInvalid },
        { "an empty remote identifier", withProtocol([](auto& p) { p.remoteIdentifier = ""; }), VPNErrorCode::ConfigurationInvalid },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        manager->setConfiguration(c.configuration);
        const auto started = manager->connection().startVPNTunnel();
        ASSERT_FALSE(started.has_value());
        // A start that went on to the service would answer ConnectionFailed, as no daemon listens;
        // another code shows that the configuration was judged first.
        EXPECT_EQ(started.error().code, c.code) << started.error().description;
    }
}

TEST_F(SystemVPNManagerTest, SaveWritesThePropertiesAsTheyWereWhenItWasCalled)
{
    // Another caller's load is queued before the save (a status poll while connecting): it
    // replaces the properties with the saved ones (none) before the save runs.
    std::promise<void> release;
    std::promise<void> holding;
    // The handler runs on the manager's queue, so while it waits for release no later request can
    // begin. holding tells the test that this point is reached.
    manager->loadFromPreferences([&](std::optional<VPNError>) {
        holding.set_value();
        release.get_future().wait();
    });
    holding.get_future().wait(); // the queue is busy until released
    std::promise<std::optional<VPNError>> otherLoad;
    manager->loadFromPreferences([&](std::optional<VPNError> error) { otherLoad.set_value(error); });
    // Set while the other load is still waiting. Once released, that load finds no file and clears
    // these values; a save that read the properties only when it ran would find no protocol and
    // answer ConfigurationInvalid.
    manager->setConfiguration(connectable());
    std::promise<std::optional<VPNError>> save;
    manager->saveToPreferences([&](std::optional<VPNError> error) { save.set_value(error); });
    release.set_value();

    EXPECT_EQ(otherLoad.get_future().get(), std::nullopt);
    const auto saveError = save.get_future().get();
    EXPECT_FALSE(saveError.has_value()) << saveError->description;
    EXPECT_EQ(saved.load().value(), connectable());
}

namespace {

// A service that refuses to drop what it holds, as NetworkManager does when it is not
// running or polkit says no.
class RefusingService final : public VPNTunnelService {
public:
    // The calls other than removeFromService() answer without an error, so a failed removal can
    // only come from the refusal below.
    std::expected<void, VPNError> startVPNTunnel() override { return {}; }
    std::expected<void, VPNError> stopVPNTunnel() override { return {}; }
    VPNStatus status() override { return VPNStatus::Disconnected; }
    std::optional<std::chrono::system_clock::time_point> connectedDate() override { return std::nullopt; }
    std::optional<VPNError> lastFailure() override { return std::nullopt; }
    std::expected<void, VPNError> removeFromService() override
    {
        return std::unexpected(VPNError { VPNErrorCode::ConnectionFailed, "the service holds on", VPNFailureReason::NotAuthorized });
    }
};

} // namespace

TEST_F(SystemVPNManagerTest, RemovingKeepsTheFileWhileTheServiceHoldsTheConfiguration)
{
    manager = SystemVPNManager::create([](auto) { return std::make_unique<RefusingService>(); }, saved);
    ASSERT_TRUE(saved.save(connectable()).has_value());
    ASSERT_FALSE(complete(&VPNManager::loadFromPreferences));

    // The service has to be asked before the file is deleted. The other way round, a refusal would
    // leave the service holding a configuration whose file is gone, and a second removal would
    // answer that there is nothing to remove.
    const auto error = complete(&VPNManager::removeFromPreferences);
    expectError(error, VPNErrorCode::ConnectionFailed);
    EXPECT_EQ(error->reason, VPNFailureReason::NotAuthorized);
    EXPECT_EQ(saved.load().value(), connectable()) << "a later removal must still find what to remove";
    EXPECT_EQ(manager->configuration(), connectable());
}
