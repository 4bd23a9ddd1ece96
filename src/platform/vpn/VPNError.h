// The error object of the VPN layer: what went wrong, as a code a caller may branch on, the
// reason in terms a person understands, and a description a person can read. Plain value;
// any thread.
#pragma once

#include <string>

namespace kelo::platform {

enum class VPNErrorCode {
    ConfigurationInvalid = 1, // no configuration, or one that lacks what the operation needs
    ConfigurationDisabled = 2, // the configuration is not enabled
    ConnectionFailed = 3, // the VPN service could not be reached or refused the request
    ConfigurationStale = 4,
    ConfigurationReadWriteFailed = 5, // the saved configuration could not be read or written
    ConfigurationUnknown = 6,
    ConfigurationDamaged = 7, // the saved configuration is there but is not one of ours
};

// Why a tunnel could not start or went down, as far as the VPN service tells.
enum class VPNFailureReason {
    Unknown,
    WrongCredentials, // the server refused the user name or the password
    ServerNotAnswering, // no answer from the server in time
    ServerIdentityRejected, // the server did not prove the identity it must have
    NoSecret, // the password could not be found for the tunnel
    NotAuthorized, // the user may not manage VPNs on this system
    ServiceNotRunning, // the system's VPN service is not running
    ServiceNotAnswering, // the system's VPN service did not answer in time
    ServiceNotTrusted, // what answers as the VPN service is run by a user other than root or ours
    KeyringLocked, // the password is in a keyring that is locked (kelo never unlocks it)
    ServerNameNotFound, // the server's host name does not exist (the resolver said so)
};

struct [[nodiscard]] VPNError {
    VPNErrorCode code;
    std::string description; // one line, no trailing full stop needed by the reader
    VPNFailureReason reason = VPNFailureReason::Unknown;
};

} // namespace kelo::platform
