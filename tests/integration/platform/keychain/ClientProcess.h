// Runs the keychain client (KeychainClient.cpp) as a process of its own, in this process's
// environment (the test bed's session bus) plus the given variables.
#pragma once

#include "support/ChildProcess.h"

namespace kelo::test {

using ClientRun = ChildRun;

// Gives `input` on the client's standard input and collects its output. The client is killed
// when it has not ended after 20 s.
inline ClientRun runKeychainClient(const std::vector<std::string>& arguments, std::string_view input = {},
    const std::vector<std::string>& extraEnvironment = {})
{
    ChildOptions options;
    options.input = input;
    options.extraEnvironment = extraEnvironment;
    return runProgram(KEYCHAIN_CLIENT, arguments, options);
}

} // namespace kelo::test
