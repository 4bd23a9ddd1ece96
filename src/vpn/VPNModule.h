// RNIpSecVpn, the script's VPN control: the application's one IKEv2 VPN configuration (server
// address, user name, the password's keychain reference), its tunnel and the tunnel's status,
// over the system's shared VPN manager (platform/vpn/VPNManager.h).
//
// - The module keeps nothing between calls. Each operation starts by loading the shared
//   manager and goes on in the continuations it hands to the manager, so its later steps and
//   its answer run on the VPN layer's queue; each ends by calling its completion exactly once.
// - Beside them, for a screen that restores the saved profile and says why the VPN failed:
//   getSavedProfile answers { server, username } of the saved configuration, or nothing
//   when none is saved (the password never: it stays in the keychain); connectSaved starts
//   the saved configuration as it stands, with connect's lines for its start; getLastFailure
//   answers { reason, message } for why the last start was refused or the tunnel failed or
//   went down unasked (reason one word, FailureReason.h), or nothing.
// - The script-visible methods (connect, disconnect, getStatus, remove and the three above) only start their
//   operation with resolve as its completion and return. Every promise is resolved, never
//   rejected: failures answer false, or for getStatus the default status dictionary.
// - Diagnostic lines (DiagnosticLine.h) report where connect, disconnect and remove failed.
// - connect refuses a server address over 1 KiB, a user name over 256 bytes, a password
//   over 1 KiB, or any of them holding a NUL, before it stores or saves anything; disconnect answers true only when the VPN
//   service took the stop.
// The operations are virtual so that a test can put another manager behind them.
#pragma once

#include "platform/script/ScriptValue.h"
#include "platform/vpn/VPNManager.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kelo::vpn {

// The host name this build's VPN servers identify themselves by (a build setting).
extern const char* const configuredRemoteIdentifier;

class RNIpSecVpn {
public:
    using ManagerCompletion = std::function<void(std::shared_ptr<platform::VPNManager>, bool loaded)>;
    // A boolean, a dictionary, or nothing.
    using Completion = std::function<void(std::optional<platform::ScriptValue>)>;

    virtual ~RNIpSecVpn() = default;

    virtual void loadSharedManager(ManagerCompletion);
    virtual void connectVpn(std::optional<std::string> address, std::optional<std::string> username,
        std::optional<std::string> password, Completion);
    virtual void disconnectVpn(Completion);
    virtual void removeVpn(Completion);
    virtual void getVpnStatus(Completion);
    virtual void getSavedProfileVpn(Completion);
    virtual void connectSavedVpn(Completion);
    virtual void getLastFailureVpn(Completion);

    void connect(std::optional<std::string> address, std::optional<std::string> username,
        std::optional<std::string> password, platform::PromiseResolve, platform::PromiseReject);
    void disconnect(platform::PromiseResolve, platform::PromiseReject);
    void getStatus(platform::PromiseResolve, platform::PromiseReject);
    void remove(platform::PromiseResolve, platform::PromiseReject);
    void getSavedProfile(platform::PromiseResolve, platform::PromiseReject);
    void connectSaved(platform::PromiseResolve, platform::PromiseReject);
    void getLastFailure(platform::PromiseResolve, platform::PromiseReject);
};

} // namespace kelo::vpn
