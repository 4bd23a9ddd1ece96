// Runs the keychain client (KeychainClient.cpp) as a process of its own, in this process's
// environment (the test bed's session bus) plus the given variables.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kelo::test {

struct ClientRun {
    int status = -1; // exit status, or 128 + signal
    std::string out;
    std::string err;
};

// Gives `input` on the client's standard input and collects its output. The client is killed
// when it has not ended after 20 s.
ClientRun runKeychainClient(const std::vector<std::string>& arguments, std::string_view input = {},
    const std::vector<std::string>& extraEnvironment = {});

} // namespace kelo::test
