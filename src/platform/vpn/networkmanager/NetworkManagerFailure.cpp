/*
 * Sorts three kinds of bad news from NetworkManager into VPNError values: a failed request, an
 * ended activation and the plugin's failure code. Every error carries the code ConnectionFailed,
 * so callers tell them apart by reason and text. Nothing is kept between calls. An unrecognised
 * input still yields an error, except in pluginFailureReason(), which then yields none.
 */
#include "platform/vpn/networkmanager/NetworkManagerFailure.h"

#include "platform/vpn/Describe.h"

namespace kelo::platform {

// `error` must be set, since its message is read at the end; it stays the caller's to free.
VPNError networkManagerError(std::string_view what, GError* error)
{
    // Permission is refused under a different error domain by each part of NetworkManager, so all
    // three are compared. What matches nothing below stays Unknown, with the message as the only
    // clue.
    auto reason = VPNFailureReason::Unknown;
    if (g_error_matches(error, NM_MANAGER_ERROR, NM_MANAGER_ERROR_PERMISSION_DENIED)
        || g_error_matches(error, NM_SETTINGS_ERROR, NM_SETTINGS_ERROR_PERMISSION_DENIED)
        || g_error_matches(error, NM_AGENT_MANAGER_ERROR, NM_AGENT_MANAGER_ERROR_PERMISSION_DENIED))
        reason = VPNFailureReason::NotAuthorized;
    else if (g_error_matches(error, NM_CLIENT_ERROR, NM_CLIENT_ERROR_MANAGER_NOT_RUNNING)
        || g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN)
        || g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER))
        reason = VPNFailureReason::ServiceNotRunning;
    return { VPNErrorCode::ConnectionFailed, describe(what, ": ", error->message), reason };
}

VPNError networkManagerNotRunning()
{
    return { VPNErrorCode::ConnectionFailed, "NetworkManager is not running", VPNFailureReason::ServiceNotRunning };
}

VPNError activationEndedBy(NMActiveConnectionStateReason reason)
{
    switch (reason) {
    case NM_ACTIVE_CONNECTION_STATE_REASON_LOGIN_FAILED:
        return { VPNErrorCode::ConnectionFailed, "The VPN server refused the user name or the password", VPNFailureReason::WrongCredentials };
    case NM_ACTIVE_CONNECTION_STATE_REASON_CONNECT_TIMEOUT:
        return { VPNErrorCode::ConnectionFailed, "The VPN server did not answer in time", VPNFailureReason::ServerNotAnswering };
    case NM_ACTIVE_CONNECTION_STATE_REASON_NO_SECRETS:
        return { VPNErrorCode::ConnectionFailed, "No password was found for the VPN connection", VPNFailureReason::NoSecret };
    case NM_ACTIVE_CONNECTION_STATE_REASON_SERVICE_STOPPED:
    case NM_ACTIVE_CONNECTION_STATE_REASON_SERVICE_START_TIMEOUT:
    case NM_ACTIVE_CONNECTION_STATE_REASON_SERVICE_START_FAILED:
        return { VPNErrorCode::ConnectionFailed, "NetworkManager's strongSwan VPN service did not run", VPNFailureReason::ServiceNotRunning };
    // No reason is named here; the number in the text is what remains to tell such ends apart.
    default:
        return { VPNErrorCode::ConnectionFailed, describe("The VPN connection ended (NetworkManager's reason ", int(reason), ")") };
    }
}

// An empty result tells the caller to keep the error it has: activationEnded() falls back to it
// with value_or(), and pluginFailed() leaves the snapshot alone.
std::optional<VPNError> pluginFailureReason(guint32 failure)
{
    switch (failure) {
    case NM_VPN_PLUGIN_FAILURE_LOGIN_FAILED:
        return VPNError { VPNErrorCode::ConnectionFailed, "The VPN server refused the user name or the password",
            VPNFailureReason::WrongCredentials };
    // No reason is set, as this code leaves two causes open.
    case NM_VPN_PLUGIN_FAILURE_CONNECT_FAILED:
        return VPNError { VPNErrorCode::ConnectionFailed, "The VPN server could not be reached or did not prove its identity" };
    default:
        return std::nullopt;
    }
}

} // namespace kelo::platform
