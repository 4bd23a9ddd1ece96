// The VPN test bed with its client daemon stopped: the client's socket path refuses, as a
// daemon that is not running does, while the server daemon still answers on its own.
#include "vpn/VpnTestbed.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace {

using ::testing::AnyOf;

// 0 when a connection to the Unix socket at PATH was accepted, else the errno.
int connectTo(const std::string& path)
{
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof(address.sun_path))
        return ENAMETOOLONG;
    std::memcpy(address.sun_path, path.data(), path.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return errno;
    const int result = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 ? 0 : errno;
    ::close(fd);
    return result;
}

using VpnTestbedClientStopped = kelo::test::VpnTestbedTest<>;

TEST_F(VpnTestbedClientStopped, ClientSocketRefusesWhileServerAnswers)
{
    ASSERT_EQ(vpnTestbedState(), "client-stopped");
    EXPECT_THAT(connectTo(socketPath(viciSocket())), AnyOf(ENOENT, ECONNREFUSED));
    EXPECT_EQ(connectTo(socketPath(serverVici())), 0);
}

} // namespace
