// Locks the test bed's default keyring collection through the Secret Service on the session
// bus, as a screen locker does (gdbus, so that the test holds no Secret Service client of its
// own). Answers gdbus's words when the keyring did not take it.
#pragma once

#include "support/ChildProcess.h"

#include <expected>
#include <string>

namespace kelo::test {

[[nodiscard]] inline std::expected<void, std::string> lockDefaultKeyring()
{
    const auto locked = runProgram("/usr/bin/gdbus", { "call", "--session", "--dest", "org.freedesktop.secrets", "--object-path",
        "/org/freedesktop/secrets", "--method", "org.freedesktop.Secret.Service.Lock", "['/org/freedesktop/secrets/collection/login']" });
    if (locked.status != 0)
        return std::unexpected("gdbus exited with " + std::to_string(locked.status) + ": " + locked.err);
    return {};
}

} // namespace kelo::test
