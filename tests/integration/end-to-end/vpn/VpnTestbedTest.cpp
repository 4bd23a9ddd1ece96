// The VPN test bed's own check: the client daemon, driven over its VICI socket the way the
// product drives it (here with swanctl and a configuration in this case's own folder), brings
// the tunnel up with the test bed's user and password, and traffic to the server's inside
// address passes through it; a wrong password brings nothing up.
#include "vpn/VpnTestbed.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

extern char** environ;

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

struct Outcome {
    int status = -1;
    std::string output; // standard output and standard error
};

Outcome run(const std::string& command)
{
    Outcome result;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe)
        return result;
    std::array<char, 4096> buffer;
    for (std::size_t read; (read = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0;)
        result.output.append(buffer.data(), read);
    result.status = ::pclose(pipe);
    return result;
}

// swanctl's 0s form of a secret: a secret that begins with 0x or 0s would otherwise be read
// as hex or base64 itself.
std::string base64(const std::string& bytes)
{
    static constexpr char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t count = std::min<std::size_t>(3, bytes.size() - i);
        std::uint32_t group = 0;
        for (std::size_t j = 0; j < 3; ++j)
            group = group << 8 | (j < count ? std::uint8_t(bytes[i + j]) : 0);
        for (std::size_t j = 0; j < 4; ++j)
            text += j <= count ? digits[group >> (18 - 6 * j) & 0x3f] : '=';
    }
    return text;
}

class VpnTestbedCheck : public kelo::test::VpnTestbedTest<> {
protected:
    void SetUp() override
    {
        VpnTestbedTest::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        std::string pattern = (std::filesystem::temp_directory_path() / "kelo-swanctl-check-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_folder = pattern;
    }

    void TearDown() override
    {
        if (!m_folder.empty())
            std::filesystem::remove_all(m_folder);
        VpnTestbedTest::TearDown();
    }

    // swanctl on the client daemon, with this case's folder as its configuration.
    Outcome swanctl(const std::string& arguments) const
    {
        return run("SWANCTL_DIR=" + m_folder.string() + " swanctl " + arguments + " --uri " + viciSocket());
    }

    Outcome inClient(const std::string& command) const
    {
        return run("ip netns exec " + clientNamespace() + " " + command);
    }

    // Loads the connection "kelo", asking for everything (0.0.0.0/0), and the user's secret.
    void loadConnection(const std::string& secret)
    {
        std::ofstream(m_folder / "swanctl.conf")
            << "connections { kelo {\n"
            << "  version = 2\n  remote_addrs = " << server() << "\n  vips = 0.0.0.0\n"
            << "  local { auth = eap-mschapv2\n id = " << user() << "\n eap_id = " << user() << " }\n"
            << "  remote { auth = pubkey\n id = " << remoteIdentifier() << " }\n"
            << "  children { kelo { remote_ts = 0.0.0.0/0\n start_action = none } }\n"
            << "} }\n"
            << "secrets { eap-kelo { id = " << user() << "\n secret = 0s" << base64(secret) << " } }\n";
        Outcome conns = swanctl("--load-conns");
        ASSERT_EQ(conns.status, 0) << conns.output;
        Outcome creds = swanctl("--load-creds --noprompt");
        ASSERT_EQ(creds.status, 0) << creds.output;
    }

    Outcome initiate() const { return swanctl("--initiate --child kelo --timeout 5"); }

    std::filesystem::path m_folder;
};

TEST_F(VpnTestbedCheck, ClientDaemonStartsWithNoConnection)
{
    Outcome conns = swanctl("--list-conns");
    ASSERT_EQ(conns.status, 0) << conns.output;
    EXPECT_EQ(conns.output, "");
    Outcome certs = swanctl("--list-certs");
    ASSERT_EQ(certs.status, 0) << certs.output;
    EXPECT_THAT(certs.output, HasSubstr("CN=Kelo VPN test CA"));
    EXPECT_THAT(certs.output, Not(HasSubstr(remoteIdentifier())));
}

TEST_F(VpnTestbedCheck, PasswordIsOnlyInItsFile)
{
    const std::string secret = password();
    ASSERT_GE(secret.size(), 16u);
    EXPECT_EQ(secret.find('\n'), std::string::npos);
    struct stat info {};
    ASSERT_EQ(::stat(passwordFile().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    for (char** variable = environ; *variable; ++variable)
        EXPECT_THAT(*variable, Not(HasSubstr(secret)));
}

TEST_F(VpnTestbedCheck, TunnelComesUpNarrowedAndCarriesTraffic)
{
    ASSERT_NO_FATAL_FAILURE(loadConnection(password()));
    Outcome initiated = initiate();
    ASSERT_EQ(initiated.status, 0) << initiated.output;

    Outcome sas = swanctl("--list-sas --ike kelo");
    EXPECT_THAT(sas.output, HasSubstr("ESTABLISHED"));
    EXPECT_THAT(sas.output, HasSubstr("INSTALLED"));
    EXPECT_THAT(sas.output, HasSubstr("remote 198.19.0.0/24"));
    EXPECT_THAT(sas.output, HasSubstr("[198.19.1."));

    Outcome ping = inClient("ping -c1 -W1 198.19.0.1");
    EXPECT_EQ(ping.status, 0) << ping.output;
    // The server itself is still reached beside the tunnel, where IKE goes.
    Outcome route = inClient("ip route get " + server());
    EXPECT_THAT(route.output, HasSubstr("dev kelo0")) << route.output;
    EXPECT_THAT(route.output, Not(HasSubstr("ipsec0")));
    Outcome direct = inClient("ping -c1 -W1 " + server());
    EXPECT_EQ(direct.status, 0) << direct.output;
}

TEST_F(VpnTestbedCheck, WrongPasswordEstablishesNothing)
{
    ASSERT_NO_FATAL_FAILURE(loadConnection(password() + "x"));
    Outcome initiated = initiate();
    EXPECT_NE(initiated.status, 0) << initiated.output;

    Outcome sas = swanctl("--list-sas --ike kelo");
    EXPECT_THAT(sas.output, Not(HasSubstr("ESTABLISHED")));
    Outcome ping = inClient("ping -c1 -W1 198.19.0.1");
    EXPECT_NE(ping.status, 0) << ping.output;
}

} // namespace
