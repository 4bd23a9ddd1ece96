// The NetworkManager test bed's own check, with nmcli alone: NetworkManager runs the base
// connection; the users run with sessions of their own; user A keeps a private strongSwan
// profile whose password an agent gives at each start (nmcli's, from a file), brings the
// tunnel up through it, and neither the profile nor its start is user B's business; a wrong
// password brings nothing up; and under polkit a user cannot make a profile for every user.
//
// nmcli asks the plugin's auth dialog (nm-strongswan-auth-dialog --external-ui-mode) which
// secrets a strongSwan VPN needs, and that GTK program ends at once without a display, which
// leaves nmcli with "No valid secrets": the starts run on a display test bed of their own.
#include "nm/NmTestbed.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using kelo::test::ChildRun;
using kelo::test::NmUser;
using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

constexpr const char* connectionsFolder = "/etc/NetworkManager/system-connections";
constexpr const char* behindTheTunnel = "198.19.0.1";
constexpr int skipped = 77;

std::string describe(const ChildRun& run)
{
    return "status " + std::to_string(run.status) + "\nout: " + run.out + "\nerr: " + run.err;
}

std::string readFile(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return { std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>() };
}

class NmTestbedCheck : public kelo::test::NmTestbedTest<> {
protected:
    // A program run here, as root in the test bed's world (found on PATH).
    static ChildRun runHere(const std::vector<std::string>& arguments)
    {
        kelo::test::ChildOptions options;
        options.timeout = std::chrono::seconds(20);
        return kelo::test::runProgram("/usr/bin/env", arguments, options);
    }

    static bool reachable(const std::string& address)
    {
        return runHere({ "ping", "-c1", "-W1", "-n", address }).status == 0;
    }

    std::vector<std::string> addCommand(const std::string& id, bool privateProfile) const
    {
        std::vector<std::string> command { "nmcli", "connection", "add", "type", "vpn", "con-name", id,
            "vpn-type", "strongswan", "connection.autoconnect", "no", "vpn.timeout", "30", "vpn.data",
            "address=" + server() + ", remote-identity=" + remoteIdentifier()
                + ", method=eap, user=" + vpnUser() + ", virtual=yes, password-flags=1" };
        if (privateProfile) {
            command.push_back("connection.permissions");
            command.push_back("user:" + userName(NmUser::A));
        }
        return command;
    }

    void addPrivateProfile(const std::string& id) const
    {
        const ChildRun added = runAsUser(NmUser::A, addCommand(id, true));
        ASSERT_EQ(added.status, 0) << describe(added);
    }

    // Starts profile ID as user A with nmcli, whose agent answers with SECRET from a file of
    // A's (made and deleted by A; the secret goes on standard input, not on a command line).
    ChildRun startAsA(const std::string& id, const std::string& secret) const
    {
        const std::string file = home(NmUser::A) + "/vpn-secrets";
        const ChildRun written = runAsUser(NmUser::A, { "sh", "-c", "umask 077 && cat >\"$1\"", "sh", file },
            "vpn.secrets.password:" + secret + "\n");
        EXPECT_EQ(written.status, 0) << describe(written);
        ChildRun started = runAsUser(NmUser::A,
            { KELO_DISPLAY_TESTBED, "--keep-bus", "nmcli", "--wait", "30", "connection", "up", id, "passwd-file", file });
        runAsUser(NmUser::A, { "rm", "-f", file });
        EXPECT_FALSE(std::filesystem::exists(file));
        return started;
    }

    std::string profileNames(NmUser user) const
    {
        const ChildRun names = runAsUser(user, { "nmcli", "-t", "-f", "NAME", "connection", "show" });
        EXPECT_EQ(names.status, 0) << describe(names);
        return "\n" + names.out;
    }

    static std::string keyfile(const std::string& id)
    {
        return std::string(connectionsFolder) + "/" + id + ".nmconnection";
    }
};

TEST_F(NmTestbedCheck, NetworkManagerRunsTheBaseConnectionAndNothingIsBehindItButTheServer)
{
    std::error_code error;
    EXPECT_EQ(std::filesystem::read_symlink("/proc/" + std::to_string(networkManagerPid()) + "/exe", error),
        "/usr/sbin/NetworkManager");
    EXPECT_EQ(systemBus(), "unix:path=/run/dbus/system_bus_socket");

    const ChildRun active = runHere({ "nmcli", "-t", "-f", "NAME,DEVICE,STATE", "connection", "show", "--active" });
    ASSERT_EQ(active.status, 0) << describe(active);
    EXPECT_EQ(active.out, "kelo-base:kelo0:activated\n");
    const ChildRun device = runHere({ "nmcli", "-t", "-g", "IP4.ADDRESS,IP4.GATEWAY", "device", "show", "kelo0" });
    EXPECT_EQ(device.out, "198.18.20.2/24\n198.18.20.254\n") << describe(device);

    // charon-nm's default CA folder holds the test CA and nothing else.
    std::vector<std::filesystem::path> certificates;
    for (const auto& entry : std::filesystem::directory_iterator("/etc/ssl/certs"))
        certificates.push_back(entry.path());
    ASSERT_EQ(certificates.size(), 1u);
    EXPECT_THAT(readFile(certificates.front()), StartsWith("-----BEGIN CERTIFICATE-----"));

    EXPECT_TRUE(reachable(server()));
    EXPECT_FALSE(reachable(behindTheTunnel)) << "the address behind the tunnel answers without it";
}

TEST_F(NmTestbedCheck, UsersRunInSessionsOfTheirOwn)
{
    for (NmUser user : { NmUser::A, NmUser::B }) {
        const std::string name = userName(user);
        const passwd* entry = ::getpwnam(name.c_str());
        ASSERT_NE(entry, nullptr) << name << " is not in the world's /etc/passwd";
        EXPECT_EQ(entry->pw_dir, home(user));
        struct stat folder {};
        ASSERT_EQ(::stat(home(user).c_str(), &folder), 0);
        EXPECT_EQ(folder.st_uid, entry->pw_uid);
        EXPECT_EQ(folder.st_mode & 0777, 0700u);

        const ChildRun self = runAsUser(user, { "sh", "-c",
            "id -un; echo \"$HOME\"; grep CapEff /proc/self/status; echo \"${KELO_VICI_SOCKET-none}\"; "
            "echo \"$DBUS_SYSTEM_BUS_ADDRESS\"; "
            "stat -c '%a %U' \"$XDG_CONFIG_HOME\" \"$XDG_STATE_HOME\" \"$XDG_RUNTIME_DIR\" \"$TMPDIR\"" });
        ASSERT_EQ(self.status, 0) << describe(self);
        const std::string own = "700 " + name + "\n";
        EXPECT_EQ(self.out, name + "\n" + home(user) + "\nCapEff:\t0000000000000000\nnone\n" + systemBus() + "\n"
                + own + own + own + own);

        // The user's session bus has a keyring, run by the user.
        const ChildRun keyring = runAsUser(user, { "gdbus", "call", "--session", "--dest", "org.freedesktop.DBus",
            "--object-path", "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.GetConnectionUnixUser",
            "org.freedesktop.secrets" });
        EXPECT_EQ(keyring.out, "(uint32 " + std::to_string(entry->pw_uid) + ",)\n") << describe(keyring);

        const ChildRun nm = runAsUser(user, { "nmcli", "-t", "-g", "RUNNING", "general" });
        EXPECT_EQ(nm.out, "running\n") << describe(nm);
    }

    const ChildRun echoed = runAsUser(NmUser::A, { "sh", "-c", "cat; echo err >&2; exit 3" }, "input\n");
    EXPECT_EQ(echoed.status, 3);
    EXPECT_EQ(echoed.out, "input\n");
    EXPECT_EQ(echoed.err, "err\n");
    const ChildRun intruder = runAsUser(NmUser::B, { "ls", home(NmUser::A) });
    EXPECT_NE(intruder.status, 0) << "user B reads user A's home";
}

TEST_F(NmTestbedCheck, PrivateProfileBringsTheTunnelUpForItsOwnerOnly)
{
    const std::string id = "kelo-check";
    ASSERT_NO_FATAL_FAILURE(addPrivateProfile(id));
    const std::string saved = readFile(keyfile(id));
    EXPECT_THAT(saved, AllOf(HasSubstr("permissions=user:" + userName(NmUser::A) + ":;"),
                           HasSubstr("service-type=org.freedesktop.NetworkManager.strongswan"),
                           HasSubstr("password-flags=1")));
    EXPECT_THAT(profileNames(NmUser::A), HasSubstr("\n" + id + "\n"));
    EXPECT_THAT(profileNames(NmUser::B), AllOf(HasSubstr("\nkelo-base\n"), Not(HasSubstr(id))));
    const ChildRun startedByB = runAsUser(NmUser::B, { "nmcli", "connection", "up", id });
    EXPECT_NE(startedByB.status, 0) << describe(startedByB);

    const ChildRun started = startAsA(id, password());
    if (started.status == skipped)
        GTEST_SKIP() << "no display for nmcli's agent: " << started.err;
    ASSERT_EQ(started.status, 0) << describe(started);

    EXPECT_TRUE(reachable(behindTheTunnel));
    const ChildRun route = runHere({ "ip", "route", "get", behindTheTunnel });
    EXPECT_THAT(route.out, AllOf(HasSubstr("dev ipsec0"), HasSubstr("src 198.19.1."))) << describe(route);
    const ChildRun state = runAsUser(NmUser::A, { "nmcli", "-t", "connection", "show", id });
    EXPECT_THAT(state.out, AllOf(HasSubstr("\nGENERAL.STATE:activated\n"), HasSubstr("\nVPN.VPN-STATE:5 - VPN connected\n")))
        << describe(state);
    const std::string afterStart = readFile(keyfile(id));
    EXPECT_EQ(afterStart.find(password()), std::string::npos) << "the password was saved:\n" << afterStart;
    EXPECT_THAT(afterStart, Not(HasSubstr("vpn-secrets")));
    // B sees the active connection (NetworkManager lists every active connection to every
    // user) but may not stop it; nmcli reports that on standard output and exits with 0.
    const ChildRun stoppedByB = runAsUser(NmUser::B, { "nmcli", "connection", "down", id });
    EXPECT_THAT(stoppedByB.out + stoppedByB.err, HasSubstr("has no permission")) << describe(stoppedByB);
    EXPECT_TRUE(reachable(behindTheTunnel));

    const ChildRun stopped = runAsUser(NmUser::A, { "nmcli", "connection", "down", id });
    EXPECT_EQ(stopped.status, 0) << describe(stopped);
    EXPECT_FALSE(reachable(behindTheTunnel));
    const ChildRun removed = runAsUser(NmUser::A, { "nmcli", "connection", "delete", id });
    EXPECT_EQ(removed.status, 0) << describe(removed);
    EXPECT_FALSE(std::filesystem::exists(keyfile(id)));
}

TEST_F(NmTestbedCheck, WrongPasswordBringsNothingUp)
{
    const std::string id = "kelo-check";
    ASSERT_NO_FATAL_FAILURE(addPrivateProfile(id));
    const ChildRun started = startAsA(id, password() + "x");
    if (started.status == skipped)
        GTEST_SKIP() << "no display for nmcli's agent: " << started.err;
    EXPECT_NE(started.status, 0) << describe(started);
    EXPECT_THAT(started.err, HasSubstr("activation failed"));

    const ChildRun active = runHere({ "nmcli", "-t", "-f", "NAME", "connection", "show", "--active" });
    EXPECT_EQ(active.out, "kelo-base\n") << describe(active);
    EXPECT_FALSE(reachable(behindTheTunnel));
}

// Without polkit NetworkManager grants every request; under polkit a user keeps profiles of
// their own but needs an administrator for one for every user.
TEST_F(NmTestbedCheck, ProfileForEveryUserNeedsAnAdministratorUnderPolkit)
{
    const ChildRun shared = runAsUser(NmUser::A, addCommand("kelo-shared", false));
    if (withPolkit()) {
        EXPECT_NE(shared.status, 0) << describe(shared);
        EXPECT_THAT(shared.err, HasSubstr("nsufficient privileges"));
        EXPECT_FALSE(std::filesystem::exists(keyfile("kelo-shared")));
        EXPECT_THAT(profileNames(NmUser::A), Not(HasSubstr("kelo-shared")));
    } else {
        EXPECT_EQ(shared.status, 0) << describe(shared);
        EXPECT_TRUE(std::filesystem::exists(keyfile("kelo-shared")));
        EXPECT_THAT(profileNames(NmUser::B), HasSubstr("\nkelo-shared\n"));
    }

    ASSERT_NO_FATAL_FAILURE(addPrivateProfile("kelo-own"));
    EXPECT_TRUE(std::filesystem::exists(keyfile("kelo-own")));
    EXPECT_THAT(profileNames(NmUser::B), Not(HasSubstr("kelo-own")));
}

} // namespace
