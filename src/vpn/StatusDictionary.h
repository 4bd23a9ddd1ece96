// What the script layer learns of the tunnel: the status dictionary { state, timestamp }.
// - state: 0 no tunnel, 1 tunnel changing, 2 tunnel up, mapped from the platform's status
//   0–5 by a table; any other value gives 0.
// - timestamp: while the state is 2, the moment the tunnel connected in whole milliseconds
//   since 1970 rounded down (towards negative infinity); -1 otherwise, and when there is no
//   connected date.
// Plain functions; any thread.
#pragma once

#include "platform/script/ScriptValue.h"

#include <cstdint>
#include <optional>

namespace kelo::vpn {

std::int64_t vpnStateOfStatus(std::int64_t platformStatus);
// `secondsSince1970` of the connected date, none without one.
std::int64_t timestampOfConnectedDate(std::optional<double> secondsSince1970);
platform::ScriptDictionary statusDictionary(std::int64_t state, std::int64_t timestamp);
platform::ScriptDictionary defaultStatusDictionary();

} // namespace kelo::vpn
