// `kelo --eval -` against the VPN test bed: the script goes to the program's standard input,
// so that nothing secret is among its arguments, and its answer is the last line of output.
#pragma once

#include "support/ChildProcess.h"

#include <string>
#include <vector>

namespace kelo::test {

struct EvalRun {
    ChildRun run;
    std::string value; // the JSON text of the script's value: the last line of standard output
    std::string lines; // standard output before that line: the module's diagnostic lines
};

// `script` is the body of an async function; `whileRunning` as in ChildOptions. With `runner`,
// kelo runs through that program and its arguments (another user's session, say).
EvalRun evaluateInKelo(const std::string& script, ChildOptions = {}, const std::vector<std::string>& runner = {});

// Helpers every script starts with: the module, and waiting for a VPN state.
inline const std::string scriptPrelude = R"(
const vpn = Kelo.modules.RNIpSecVpn;
const sleep = ms => new Promise(done => setTimeout(done, ms));
async function waitForState(wanted, seconds) {
    const seen = [];
    const end = Date.now() + seconds * 1000;
    let status;
    for (;;) {
        status = await vpn.getStatus();
        if (seen[seen.length - 1] !== status.state)
            seen.push(status.state);
        if (status.state === wanted || Date.now() > end)
            return { status, seen, now: Date.now() };
        await sleep(50);
    }
}
)";

// A script text literal.
std::string scriptString(const std::string&);

} // namespace kelo::test
