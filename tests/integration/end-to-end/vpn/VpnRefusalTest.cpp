// RNIpSecVpn's connect with the IKE daemon not running (the test bed stopped it): the start is
// refused, with the three lines that say so.
#include "VpnEvalTest.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace kelo::test {
namespace {

TEST_F(VpnEvalTest, withTheDaemonStoppedConnectIsRefused)
{
    ASSERT_EQ(vpnTestbedState(), "client-stopped");
    const auto refused = evaluate("return " + connectCall(m_password) + ";");
    EXPECT_EQ(refused.value, "false");
    std::istringstream lines(refused.lines);
    std::string first, tagged, last, extra;
    std::getline(lines, first);
    std::getline(lines, tagged);
    std::getline(lines, last);
    EXPECT_NE(first.find("is not running"), std::string::npos) << refused.lines;
    EXPECT_EQ(tagged, "KeloSeriviceTAG connect error: 3");
    EXPECT_EQ(last, first);
    EXPECT_FALSE(std::getline(lines, extra)) << refused.lines;
}

} // namespace
} // namespace kelo::test
