// RNIpSecVpn, the script's VPN control: the application's one IKEv2 VPN configuration (server
// address, user name, the password's keychain reference), its tunnel and the tunnel's status,
// over the application's VPN manager (platform/vpn/VPNManager.h).
//
// - Its dependencies are passed in at construction: where it finds the application's VPN
//   manager (the program wires the system's at start-up, modules/SystemServices.h; tests a
//   fake) and the keychain its credential store writes the password to (KeychainService.h).
// - The module keeps nothing else between calls. Each operation starts by loading the shared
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
#pragma once

#include "platform/keychain/Keychain.h"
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

    RNIpSecVpn(platform::VPNManagerSource, std::shared_ptr<platform::Keychain>);

    void loadSharedManager(ManagerCompletion);
    void connectVpn(std::optional<std::string> address, std::optional<std::string> username,
        std::optional<std::string> password, Completion);
    void disconnectVpn(Completion);
    void removeVpn(Completion);
    void getVpnStatus(Completion);
    void getSavedProfileVpn(Completion);
    void connectSavedVpn(Completion);
    void getLastFailureVpn(Completion);

    void connect(std::optional<std::string> address, std::optional<std::string> username,
        std::optional<std::string> password, platform::PromiseResolve, platform::PromiseReject);
    void disconnect(platform::PromiseResolve, platform::PromiseReject);
    void getStatus(platform::PromiseResolve, platform::PromiseReject);
    void remove(platform::PromiseResolve, platform::PromiseReject);
    void getSavedProfile(platform::PromiseResolve, platform::PromiseReject);
    void connectSaved(platform::PromiseResolve, platform::PromiseReject);
    void getLastFailure(platform::PromiseResolve, platform::PromiseReject);

private:
    const platform::VPNManagerSource m_manager;
    const std::shared_ptr<platform::Keychain> m_keychain;
};

} // namespace kelo::vpn
