/*
 * Turns each load, save and removal into a job on one serial queue, and keeps the properties in
 * memory, the saved file and the VPN service in step. The jobs go through perform, which works out
 * when the operation was queued, tells the tunnel's UnansweredService, runs the request and then
 * its handler. A job holds a shared_ptr to the manager, which therefore outlives its queued work.
 */
#include "platform/vpn/SystemVPNManager.h"

#include "platform/error/Try.h"

#include "platform/vpn/Describe.h"

#include <cstdio>
#include <thread>

namespace kelo::platform {

std::shared_ptr<SystemVPNManager> SystemVPNManager::create(TunnelFactory makeTunnel, SavedConfiguration saved)
{
    // The constructor is private, out of make_shared's reach; perform needs a shared_ptr owner for
    // shared_from_this.
    return std::shared_ptr<SystemVPNManager>(new SystemVPNManager(makeTunnel, std::move(saved)));
}

SystemVPNManager::SystemVPNManager(const TunnelFactory& makeTunnel, SavedConfiguration saved)
    : m_saved(std::move(saved))
    , m_connection(makeTunnel([this]() -> std::optional<VPNConfiguration> {
        // The source captures a bare this: the tunnel, owned by the manager, must not use it once
        // the manager is gone.
        auto current = configuration();
        if (!current.protocolConfiguration)
            return std::nullopt;
        return current;
    }))
    , m_queue(SerialQueue::create("kelo.vpn.manager"))
{
    onNotice = [](const std::string& line) { std::fprintf(stderr, "kelo: %s\n", line.c_str()); };
}

void SystemVPNManager::perform(std::function<std::optional<VPNError>(SystemVPNManager&)> request, CompletionHandler handler)
{
    // A request made by a completion handler goes on with the caller's operation (connect's
    // save after its load): it counts as queued when the operation's first request was.
    auto queuedAt = UnansweredService::Clock::now();
    {
        std::scoped_lock lock(m_runningLock);
        // Equal thread ids mean the call comes from inside the running job. If that job was queued
        // at 0 s and the service fell silent at 2 s, a request its handler makes at 3 s still
        // counts as queued at 0 s, so its service calls fail at once.
        if (m_running && m_running->thread == std::this_thread::get_id())
            queuedAt = m_running->queuedAt;
    }
    m_queue->async([self = shared_from_this(), request = std::move(request), handler = std::move(handler), queuedAt] {
        // The lock is not held while the request and its handler run, so a handler can call
        // perform without a deadlock.
        self->setRunning(RunningRequest { std::this_thread::get_id(), queuedAt });
        // The handler goes on with the service (connect's start follows its load), so it
        // belongs to the request.
        auto& unanswered = self->m_connection->unanswered();
        unanswered.beginRequest(queuedAt);
        handler(request(*self));
        unanswered.endRequest();
        self->setRunning(std::nullopt);
    });
}

void SystemVPNManager::loadFromPreferences(CompletionHandler handler)
{
    perform([](SystemVPNManager& manager) -> std::optional<VPNError> {
        auto saved = manager.m_saved.load();
        // Other errors return before setConfiguration, which leaves the properties untouched.
        if (!saved && saved.error().code != VPNErrorCode::ConfigurationDamaged)
            return saved.error();
        manager.setConfiguration(saved ? saved->value_or(VPNConfiguration()) : VPNConfiguration());
        return std::nullopt;
    }, std::move(handler));
}

void SystemVPNManager::saveToPreferences(CompletionHandler handler)
{
    // What is saved is taken now: a load that runs before the save (another caller's) must
    // not change it.
    perform([configuration = configuration()](SystemVPNManager& manager) -> std::optional<VPNError> {
        if (!configuration.protocolConfiguration)
            return VPNError { VPNErrorCode::ConfigurationInvalid, "The VPN configuration has no protocol settings to save" };
        // Comes before the save, which would otherwise replace the damaged file.
        if (auto setAside = manager.setAsideWhenDamaged(); !setAside)
            return setAside.error();
        auto saved = manager.m_saved.save(configuration);
        return saved ? std::nullopt : std::optional(saved.error());
    }, std::move(handler));
}

void SystemVPNManager::removeFromPreferences(CompletionHandler handler)
{
    perform([](SystemVPNManager& manager) -> std::optional<VPNError> {
        // The service goes first: when it fails, the saved file and the properties are still there
        // for another try.
        if (auto dropped = manager.m_connection->removeFromService(); !dropped)
            return dropped.error();
        auto setAside = manager.setAsideWhenDamaged();
        if (!setAside)
            return setAside.error();
        // A file just set aside has left its place, so there is nothing more to delete.
        if (!*setAside) {
            if (auto removed = manager.m_saved.remove(); !removed)
                return removed.error();
        }
        manager.setConfiguration({});
        return std::nullopt;
    }, std::move(handler));
}

void SystemVPNManager::setRunning(std::optional<RunningRequest> running)
{
    std::scoped_lock lock(m_runningLock);
    m_running = running;
}

std::expected<bool, VPNError> SystemVPNManager::setAsideWhenDamaged()
{
    auto current = m_saved.load();
    // Any other load error also gives false, so the caller's own save or removal still runs.
    if (current || current.error().code != VPNErrorCode::ConfigurationDamaged)
        return false;
    auto aside = KELO_TRY(m_saved.setAside());
    onNotice(describe(current.error().description, "; it is kept as ", aside.string()));
    return true;
}

} // namespace kelo::platform
