// The base of the VPN's end-to-end tests: `kelo --eval` scripts against the VPN test bed
// (vpn-testbed), with a prelude that names the module and waits for VPN states, and all that
// kelo wrote kept for a look at the end.
#pragma once

#include "support/KeloEval.h"
#include "vpn/VpnTestbed.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace kelo::test {

namespace fs = std::filesystem;

inline std::string environment(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

inline std::string readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
}

class VpnEvalTest : public VpnTestbedTest<> {
protected:
    void SetUp() override
    {
        VpnTestbedTest::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        m_password = password();
        ASSERT_FALSE(m_password.empty());
        m_configFile = fs::path(environment("XDG_CONFIG_HOME")) / "kelo" / "vpn.conf";
    }

    EvalRun evaluate(const std::string& script, ChildOptions options = {})
    {
        auto eval = evaluateInKelo(scriptPrelude + script, std::move(options));
        m_output += eval.run.out + eval.run.err;
        EXPECT_EQ(eval.run.status, 0) << eval.run.err;
        return eval;
    }

    std::string connectCall(const std::string& password) const
    {
        return "await vpn.connect(" + scriptString(server()) + ", " + scriptString(user()) + ", " + scriptString(password) + ")";
    }

    bool pingThroughTunnel() const
    {
        const std::string command = "ip netns exec " + clientNamespace() + " ping -n -q -c 1 -W 2 198.19.0.1 >/dev/null 2>&1";
        return std::system(command.c_str()) == 0;
    }

    std::string m_password;
    fs::path m_configFile;
    std::string m_output; // everything every run of kelo wrote
};

} // namespace kelo::test
