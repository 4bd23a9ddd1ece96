// The names by which the script and the commands learn why the VPN failed: one word per
// reason the VPN layer tells apart ("wrongCredentials", "serverNotAnswering", ...), so that a
// screen can say it in its own words. Plain function; any thread.
#pragma once

#include "platform/vpn/VPNError.h"

#include <string_view>

namespace kelo::vpn {

std::string_view failureReasonName(platform::VPNFailureReason);

} // namespace kelo::vpn
