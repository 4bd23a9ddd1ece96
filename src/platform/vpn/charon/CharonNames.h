// The names under which the IKE daemon holds what kelo gives it for one user: the connection
// (and its one child) "kelo-UID" and the EAP secret "kelo-password-UID". Users of one daemon
// never replace each other's, and each user's are found again without any saved file.
#pragma once

#include <string>
#include <sys/types.h>

namespace kelo::platform {

struct CharonNames {
    std::string connection;
    std::string secret;

    static CharonNames forUser(uid_t uid)
    {
        const auto id = std::to_string(uid);
        return { "kelo-" + id, "kelo-password-" + id };
    }
};

} // namespace kelo::platform
