// The test peer's addresses as dotted text, the form the pinger and getPing take.
#pragma once

#include "icmp-peer/Behaviours.h"

#include <string>

namespace kelo::test::peer {

inline std::string dotted(const icmppeer::Behaviour& behaviour)
{
    auto a = behaviour.address();
    return std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) + "." + std::to_string(a[3]);
}

inline const std::string after20ms = dotted(icmppeer::delayedReply);
inline const std::string silent = dotted(icmppeer::silence);
inline const std::string duplicate = dotted(icmppeer::duplicateReply);
inline const std::string changedPayload = dotted(icmppeer::changedPayload);
inline const std::string immediate = dotted(icmppeer::promptReply);
inline const std::string after200ms = dotted(icmppeer::slowReply);

} // namespace kelo::test::peer
