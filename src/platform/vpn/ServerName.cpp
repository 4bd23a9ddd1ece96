#include "platform/vpn/ServerName.h"

#include "platform/vpn/Describe.h"
#include "platform/vpn/StartableConfiguration.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include <netdb.h>

namespace kelo::platform {
namespace {

using LookupAnswer = std::expected<std::vector<SocketAddressRecord>, StreamError>;

// A lookup's answer, handed from its thread to the one that waits for it.
struct PendingLookup {
    std::mutex lock;
    std::condition_variable answered;
    std::optional<LookupAnswer> answer;
};

// The lookup's answer, none when it did not come by the deadline or could not be asked.
std::optional<LookupAnswer> lookUpWithin(const std::string& host, const HostLookup& lookup, std::chrono::milliseconds deadline)
{
    auto pending = std::make_shared<PendingLookup>();
    try {
        std::thread([pending, lookup, host] {
            auto answer = lookup(host);
            std::scoped_lock lock(pending->lock);
            pending->answer = std::move(answer);
            pending->answered.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        return std::nullopt; // no thread to ask on: the service asks instead
    }
    std::unique_lock lock(pending->lock);
    pending->answered.wait_for(lock, deadline, [&] { return pending->answer.has_value(); });
    return pending->answer;
}

bool isNoSuchName(const StreamError& error)
{
    return error.domain == StreamError::NetDB && (error.code == EAI_NONAME || error.code == EAI_NODATA);
}

} // namespace

std::expected<void, VPNError> checkServerName(const std::string& serverAddress, const HostLookup& lookup, std::chrono::milliseconds deadline)
{
    if (isIPAddress(serverAddress))
        return {};
    const auto answer = lookUpWithin(serverAddress, lookup, deadline);
    if (answer && !*answer && isNoSuchName(answer->error()))
        return std::unexpected(VPNError { VPNErrorCode::ConnectionFailed,
            describe("The VPN server name \"", serverAddress, "\" was not found"), VPNFailureReason::ServerNameNotFound });
    return {};
}

} // namespace kelo::platform
