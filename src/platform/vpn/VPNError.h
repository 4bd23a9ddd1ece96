// The error object of the VPN layer: what went wrong, as a code a caller may branch on and a
// description a person can read. Plain value; any thread.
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
};

struct VPNError {
    VPNErrorCode code;
    std::string description; // one line, no trailing full stop needed by the reader
};

} // namespace kelo::platform
