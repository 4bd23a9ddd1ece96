/*
 * Runs each VPN operation as a chain of continuations: load the manager, act on it, and pass one
 * value to the completion. Connecting checks its arguments, puts the password into the keychain,
 * saves a configuration that holds only a reference to it, loads that configuration again and
 * starts the tunnel. The script's methods wrap their promise's resolve as the completion and call
 * the matching operation. No continuation captures the module itself; each one holds the manager,
 * the store or the completion it still needs.
 */
#include "vpn/VPNModule.h"

#include "vpn/DiagnosticLine.h"
#include "vpn/FailureReason.h"
#include "vpn/KeychainService.h"
#include "vpn/StatusDictionary.h"

#include <chrono>
#include <cstring>

namespace kelo::vpn {

using platform::ScriptValue;
using platform::VPNError;
using platform::VPNManager;

// The header's extern declaration gives this constant external linkage; a namespace-scope const
// would otherwise be local to this file.
const char* const configuredRemoteIdentifier = KELO_REMOTE_IDENTIFIER;

namespace {

// One fixed key for every server and user, so each connect replaces the password of the one
// before.
constexpr const char* passwordKey = "password";

// More than any server address, user name or password a person types, or a text holding a
// NUL (which the keyring, the saved file and the VPN services would read as a shorter text):
// such an argument is refused before anything is stored or saved.
struct ArgumentLimit {
    const char* what;
    std::size_t bytes;
};
constexpr ArgumentLimit addressLimit { "server address", 1024 };
constexpr ArgumentLimit usernameLimit { "user name", 256 };
constexpr ArgumentLimit passwordLimit { "password", 1024 };

// Answers the message for the first argument that breaks a rule, in the order address, user name,
// password, or none when all may be used. The message names the argument and its limit but never
// quotes the value, so a refused password doesn't reach the diagnostic output.
std::optional<std::string> refusedArgument(const std::optional<std::string>& address, const std::optional<std::string>& username,
    const std::optional<std::string>& password)
{
    // The pairs hold pointers to the arguments, which keeps the loop from making another copy of
    // the password.
    for (const auto& [argument, limit] : { std::pair { &address, addressLimit }, { &username, usernameLimit }, { &password, passwordLimit } }) {
        // The limit itself is still allowed and bytes are counted, not characters: a user name of
        // 128 two-byte letters is 256 bytes and passes, while 129 letters make 258 and are
        // refused. An absent argument skips both checks.
        if (*argument && (*argument)->size() > limit.bytes)
            return "The " + std::string(limit.what) + " is longer than " + std::to_string(limit.bytes) + " bytes";
        if (*argument && (*argument)->find('\0') != std::string::npos)
            return "The " + std::string(limit.what) + " holds a NUL character";
    }
    return std::nullopt;
}

// The module's answer to the script: the completion's value, nothing as none.
RNIpSecVpn::Completion resolving(platform::PromiseResolve resolve)
{
    return [resolve = std::move(resolve)](std::optional<ScriptValue> value) { resolve(value.value_or(ScriptValue())); };
}

// The password is wiped once the keychain has it.
platform::VPNProtocolIKEv2 protocolFor(std::optional<std::string> address, std::optional<std::string> username, KeychainService& store,
    std::optional<std::string>& password)
{
    platform::VPNProtocolIKEv2 protocol;
    protocol.username = std::move(username);
    protocol.remoteIdentifier = configuredRemoteIdentifier;
    protocol.serverAddress = std::move(address);
    // A named string lets the conditional below yield a reference. With a temporary in its place
    // the password would be copied, and that copy would escape the wipe.
    static const std::string absent;
    // An absent password is stored as an empty text, so the store is asked to replace the earlier
    // item in this case too.
    store.storeItem(passwordKey, password ? *password : absent);
    if (password)
        ::explicit_bzero(password->data(), password->size());
    // Has to come after storeItem, which deletes the old item and adds a new one. Zero bytes, the
    // answer when there is no reference, don't stop the connect here.
    protocol.passwordReference = store.itemReference(passwordKey);
    // The user name and password serve extended authentication (EAP), enabled on the next line, so
    // no other method is selected.
    protocol.authenticationMethod = platform::IKEv2AuthenticationMethod::None;
    protocol.useExtendedAuthentication = true;
    protocol.disconnectOnSleep = false;
    return protocol;
}

// The last step of both connectVpn and connectSavedVpn. Its answer is the result of the start call
// alone; whether the tunnel is up has to be asked through getVpnStatus.
void startTunnel(VPNManager& manager, const RNIpSecVpn::Completion& completion)
{
    auto started = manager.connection().startVPNTunnel();
    if (started) {
        writeTaggedLine("VPN started successfully.."); // two full stops: the line is matched as it is
        completion(true);
        return;
    }
    writeDiagnosticLine({ started.error().description });
    writeTaggedLine("connect error: 3");
    writeDiagnosticLine({ started.error().description });
    completion(false);
}

} // namespace

RNIpSecVpn::RNIpSecVpn(platform::VPNManagerSource manager, std::shared_ptr<platform::Keychain> keychain)
    : m_manager(std::move(manager))
    , m_keychain(std::move(keychain))
{
}

void RNIpSecVpn::loadSharedManager(ManagerCompletion completion)
{
    auto manager = m_manager();
    // The continuation holds the manager too, which keeps it alive until the load has ended.
    manager->loadFromPreferences([manager, completion = std::move(completion)](std::optional<VPNError> error) {
        // Only success or failure goes on from here; the error's description is dropped.
        completion(manager, !error);
    });
}

void RNIpSecVpn::connectVpn(std::optional<std::string> address, std::optional<std::string> username,
    std::optional<std::string> password, Completion completion)
{
    auto store = std::make_shared<KeychainService>(m_keychain);
    loadSharedManager([address = std::move(address), username = std::move(username), password = std::move(password),
                          store = std::move(store), completion = std::move(completion)](auto manager, bool loaded) mutable {
        if (!loaded) {
            completion(false);
            return;
        }
        // Checked before protocolFor, which writes to the keychain. A failed load has already
        // answered false by now, so the refusal's text appears only after a successful load.
        if (auto refusal = refusedArgument(address, username, password)) {
            if (password)
                ::explicit_bzero(password->data(), password->size());
            writeDiagnosticLine({ *refusal });
            writeTaggedLine("connect error: 1");
            completion(false);
            return;
        }
        // The password goes by reference so that the wipe reaches the string this continuation
        // holds.
        auto protocol = protocolFor(std::move(address), std::move(username), *store, password);
        manager->setLocalizedDescription("Kelo");
        manager->setProtocolConfiguration(std::move(protocol));
        manager->setEnabled(true);
        manager->saveToPreferences([manager, completion = std::move(completion)](std::optional<VPNError> error) mutable {
            if (error) {
                writeTaggedLine("connect error: 1");
                completion(false);
                return;
            }
            // Loads what was just saved, so that the tunnel starts from the stored configuration.
            // Error 1 stands for a refused argument or a failed save, error 2 for this load.
            manager->loadFromPreferences([manager, completion = std::move(completion)](std::optional<VPNError> error) {
                if (error) {
                    writeTaggedLine("connect error: 2");
                    completion(false);
                    return;
                }
                startTunnel(*manager, completion);
            });
        });
    });
}

void RNIpSecVpn::disconnectVpn(Completion completion)
{
    loadSharedManager([completion = std::move(completion)](auto manager, bool loaded) {
        if (!loaded) {
            completion(false);
            return;
        }
        // True only when the VPN service took the stop.
        auto stopped = manager->connection().stopVPNTunnel();
        if (!stopped) {
            writeDiagnosticLine({ stopped.error().description });
            writeTaggedLine("disconnect error: 1");
        }
        completion(bool(stopped));
    });
}

void RNIpSecVpn::removeVpn(Completion completion)
{
    loadSharedManager([completion = std::move(completion)](auto manager, bool loaded) mutable {
        if (!loaded) {
            completion(false);
            return;
        }
        manager->removeFromPreferences([manager, completion = std::move(completion)](std::optional<VPNError> error) mutable {
            if (error) {
                writeTaggedLine("remove error: 1");
                completion(false);
                return;
            }
            // A failure here comes after the removal succeeded, so false together with "remove
            // error: 2" doesn't mean that the configuration is still there.
            manager->loadFromPreferences([completion = std::move(completion)](std::optional<VPNError> error) {
                if (error) {
                    writeTaggedLine("remove error: 2");
                    completion(false);
                    return;
                }
                completion(true);
            });
        });
    });
}

void RNIpSecVpn::getVpnStatus(Completion completion)
{
    // The answer for a failed load, state 0 and timestamp -1, which the script can't tell from
    // having no tunnel.
    auto status = defaultStatusDictionary();
    loadSharedManager([status = std::move(status), completion = std::move(completion)](auto manager, bool loaded) mutable {
        if (!loaded) {
            completion(std::move(status));
            return;
        }
        auto& connection = manager->connection();
        const auto state = vpnStateOfStatus(std::int64_t(connection.status()));
        std::int64_t timestamp = -1;
        // Other states keep -1: a platform status of 4 maps to state 1, so the date isn't read.
        // When connected, a date 1700000000.25 seconds after the epoch gives 1700000000250.
        if (state == 2) {
            const auto date = connection.connectedDate();
            timestamp = timestampOfConnectedDate(date
                    ? std::optional(std::chrono::duration<double>(date->time_since_epoch()).count())
                    : std::nullopt);
        }
        status = statusDictionary(state, timestamp);
        completion(std::move(status));
    });
}

void RNIpSecVpn::getSavedProfileVpn(Completion completion)
{
    loadSharedManager([completion = std::move(completion)](auto manager, bool loaded) {
        // A failed load and a missing configuration both become none, and so give the same answer.
        const auto protocol = loaded ? manager->protocolConfiguration() : std::nullopt;
        if (!protocol) {
            completion(std::nullopt);
            return;
        }
        platform::ScriptDictionary profile;
        // Both keys are present even when the configuration lacks a value; the missing one is an
        // empty script value.
        profile.emplace_back("server", protocol->serverAddress ? ScriptValue(*protocol->serverAddress) : ScriptValue());
        profile.emplace_back("username", protocol->username ? ScriptValue(*protocol->username) : ScriptValue());
        completion(ScriptValue(std::move(profile)));
    });
}

void RNIpSecVpn::connectSavedVpn(Completion completion)
{
    loadSharedManager([completion = std::move(completion)](auto manager, bool loaded) {
        if (!loaded) {
            // Unlike connectVpn, whose first load fails without a line, this reports the failed
            // load, under the number connectVpn uses for its second load.
            writeTaggedLine("connect error: 2");
            completion(false);
            return;
        }
        // Nothing is stored or saved on this path, so the tunnel uses the password reference
        // already in the configuration.
        startTunnel(*manager, completion);
    });
}

void RNIpSecVpn::getLastFailureVpn(Completion completion)
{
    loadSharedManager([completion = std::move(completion)](auto manager, bool loaded) {
        // None covers both a failed load and a connection with no failure to report.
        const auto failure = loaded ? manager->connection().lastFailure() : std::nullopt;
        if (!failure) {
            completion(std::nullopt);
            return;
        }
        completion(ScriptValue(platform::ScriptDictionary {
            { "reason", ScriptValue(std::string(failureReasonName(failure->reason))) },
            { "message", ScriptValue(failure->description) },
        }));
    });
}

void RNIpSecVpn::connect(std::optional<std::string> address, std::optional<std::string> username,
    std::optional<std::string> password, platform::PromiseResolve resolve, platform::PromiseReject)
{
    connectVpn(std::move(address), std::move(username), std::move(password), resolving(std::move(resolve)));
}

void RNIpSecVpn::disconnect(platform::PromiseResolve resolve, platform::PromiseReject)
{
    disconnectVpn(resolving(std::move(resolve)));
}

void RNIpSecVpn::getStatus(platform::PromiseResolve resolve, platform::PromiseReject)
{
    getVpnStatus(resolving(std::move(resolve)));
}

void RNIpSecVpn::remove(platform::PromiseResolve resolve, platform::PromiseReject)
{
    removeVpn(resolving(std::move(resolve)));
}

void RNIpSecVpn::getSavedProfile(platform::PromiseResolve resolve, platform::PromiseReject)
{
    getSavedProfileVpn(resolving(std::move(resolve)));
}

void RNIpSecVpn::connectSaved(platform::PromiseResolve resolve, platform::PromiseReject)
{
    connectSavedVpn(resolving(std::move(resolve)));
}

void RNIpSecVpn::getLastFailure(platform::PromiseResolve resolve, platform::PromiseReject)
{
    // With no failure to tell, the promise still resolves, with the empty script value that
    // resolving puts in place of none.
    getLastFailureVpn(resolving(std::move(resolve)));
}

} // namespace kelo::vpn
