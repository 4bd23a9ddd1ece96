// `kelo status | connect | disconnect | remove | ping`: the VPN and the latency probe for a
// person at a terminal, or for a script with --json.
//
// Each command calls the same native modules the window's bundle calls (RNIpSecVpn,
// NativeUtils), made over the services the program wired at start-up, so what it says
// agrees with what the window shows. Its words, or its one JSON
// object, go to standard output; the modules' diagnostic lines go to standard error. The exit
// status is 0 only when the command did what it says: connect when the tunnel is up,
// disconnect when it is down, remove when the configuration is gone, ping when the host
// answered. Runs on the main thread, with the main run loop running while it waits.
#pragma once

#include "modules/ModuleServices.h"
#include "shell/CommandLine.h"

namespace kelo::shell {

[[nodiscard]] int runCommand(const RunCommand&, const modules::ModuleServices&);

} // namespace kelo::shell
