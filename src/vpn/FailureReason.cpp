/*
 * Maps each failure reason of the VPN layer to a fixed word through one switch over string
 * literals, so the returned view stays valid for the life of the program.
 */
#include "vpn/FailureReason.h"

namespace kelo::vpn {

std::string_view failureReasonName(platform::VPNFailureReason reason)
{
    using platform::VPNFailureReason;
    switch (reason) {
    case VPNFailureReason::WrongCredentials:
        return "wrongCredentials";
    case VPNFailureReason::ServerNotAnswering:
        return "serverNotAnswering";
    case VPNFailureReason::ServerIdentityRejected:
        return "serverIdentityRejected";
    // The one word that can't be derived from its enumerator by lowering the first letter.
    case VPNFailureReason::NoSecret:
        return "noPassword";
    case VPNFailureReason::NotAuthorized:
        return "notAuthorized";
    case VPNFailureReason::ServiceNotRunning:
        return "serviceNotRunning";
    case VPNFailureReason::ServiceNotAnswering:
        return "serviceNotAnswering";
    case VPNFailureReason::ServiceNotTrusted:
        return "serviceNotTrusted";
    case VPNFailureReason::KeyringLocked:
        return "keyringLocked";
    case VPNFailureReason::ServerNameNotFound:
        return "serverNameNotFound";
    case VPNFailureReason::Unknown:
        // Shares the return below with values outside the enumerators, so the result is never
        // empty.
        break;
    }
    return "unknown";
}

} // namespace kelo::vpn
