// What RNIpSecVpn's connect refuses before anything leaves it: a socket where the daemon is
// expected that another user serves (a fake daemon run as `nobody`, which records every byte
// it gets and answers like charon, so that a trusting kelo would go on to load-shared), and
// arguments too long for any real server, user or password (refused before anything is
// saved: file, keyring, daemon).
#include "VpnFaultTest.h"
#include "support/ChildProcess.h"

#include <gtest/gtest.h>

#include <libsecret/secret.h>

#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace kelo::test {
namespace {

using VpnUntrustedInput = VpnFaultTest;

// The fake daemon as `nobody`, listening in a folder of its own; stopped and its folder
// removed at the end.
class FakeDaemon {
public:
    // Each early return leaves m_ready false, which the test turns into a skip. The destructor
    // copes with whatever was set up until then.
    FakeDaemon()
    {
        const passwd* nobody = ::getpwnam("nobody");
        if (!nobody || ::access("/usr/bin/python3", X_OK) != 0)
            return;
        // mkdtemp writes the chosen name over the X's, so it needs a string it may change.
        std::string pattern = (fs::temp_directory_path() / "kelo-fake-vici-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            return;
        // Kept as soon as the folder exists, so that the destructor removes it even when a later
        // step returns early.
        m_folder = pattern;
        fs::copy_file(KELO_FAKE_VICI_DAEMON, m_folder / "fake-vici-daemon");
        // mkdtemp makes the folder for its owner alone. Others must be able to enter it to reach
        // the socket, and nobody must be able to read the script. The chown below then lets the
        // daemon create its socket and its record there; it needs root, and without that the fake
        // is never ready.
        fs::permissions(m_folder, fs::perms(0755));
        fs::permissions(m_folder / "fake-vici-daemon", fs::perms(0644));
        if (::chown(m_folder.c_str(), nobody->pw_uid, nobody->pw_gid) != 0)
            return;
        const std::string uid = "--reuid=" + std::to_string(nobody->pw_uid), gid = "--regid=" + std::to_string(nobody->pw_gid);
        // setpriv gives up the user, the group, the supplementary groups and the inheritable
        // capabilities before Python starts, so the socket really is served by another user. With
        // -I Python ignores its environment variables and the user's own packages. The last two
        // words tell the script where to listen and where to record.
        std::vector<std::string> words { "/usr/bin/setpriv", uid, gid, "--clear-groups", "--inh-caps=-all", "--",
            "/usr/bin/python3", "-I", (m_folder / "fake-vici-daemon").string(), socket(), record() };
        try {
            // If the start throws, the optional stays empty and the destructor has no process to
            // stop.
            m_daemon.emplace(words.front(), std::vector<std::string>(words.begin() + 1, words.end()));
        } catch (const std::runtime_error&) {
            return;
        }
        m_ready = m_daemon->waitForOutput("ready", 5s);
    }
    ~FakeDaemon()
    {
        // The process is ended before its folder is removed, so it is not still using the socket
        // or the record when they go.
        if (m_daemon) {
            m_daemon->signal(SIGTERM);
            m_daemon->exitStatus();
            m_daemon.reset();
        }
        if (!m_folder.empty())
            fs::remove_all(m_folder);
    }

    bool ready() const { return m_ready; }
    std::string socket() const { return (m_folder / "vici").string(); }
    std::string record() const { return (m_folder / "received").string(); }

private:
    fs::path m_folder;
    std::optional<ChildProcess> m_daemon;
    bool m_ready = false;
};

// A client that trusts the fake sends it a load-shared with `secret`; answers the fake's reply.
std::string sendSecret(const std::string& path, const std::string& secret)
{
    // One VICI key/value element: the byte 3, a one-byte key length, the key, a two-byte value
    // length with the high byte first, and the value. The pair id and check becomes 3, 2, "id", 0,
    // 5, "check". Keys must stay under 256 bytes and values under 65536.
    auto keyValue = [](const std::string& key, const std::string& value) {
        return std::string { 3, char(key.size()) } + key + char(value.size() >> 8) + char(value.size() & 0xff) + value;
    };
    // The braces make a string of the two bytes 0 and 11, the packet type for a request and the
    // length of "load-shared".
    const std::string body = std::string { 0, 11 } + "load-shared" + keyValue("id", "check") + keyValue("type", "EAP") + keyValue("data", secret);
    // The length prefix has four bytes, high byte first, and does not count itself. The body is 43
    // bytes plus the secret, so a secret of 15 bytes gives 0, 0, 0, 58. The two upper bytes are
    // fixed at zero, which limits the body to 65535 bytes.
    const std::string packet = std::string { 0, 0, char(body.size() >> 8), char(body.size() & 0xff) } + body;
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // The copy stops one byte short of the array, so the zero from the initialisation still ends
    // the path.
    std::memcpy(address.sun_path, path.data(), std::min(path.size(), sizeof address.sun_path - 1));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    std::string reply(64, '\0');
    // It stays -1 if the connect fails or the write is short, and the function then answers an
    // empty string, as it does when the fake closes without a reply.
    ssize_t got = -1;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0
        && ::write(fd, packet.data(), packet.size()) == ssize_t(packet.size()))
        got = ::read(fd, reply.data(), reply.size());
    ::close(fd);
    return got > 0 ? reply.substr(0, std::size_t(got)) : "";
}

TEST_F(VpnUntrustedInput, aDaemonSocketServedByAnotherUserNeverGetsThePassword)
{
    FakeDaemon fake;
    if (!fake.ready())
        GTEST_SKIP() << "cannot run the fake daemon as nobody (python3 or the user is missing)";
    ChildOptions options;
    // Points kelo at the fake's socket instead of the test bed's daemon.
    options.extraEnvironment = { "KELO_VICI_SOCKET=unix://" + fake.socket() };
    const auto refused = evaluate("return " + connectCall(m_password) + ";", options);
    EXPECT_EQ(refused.value, "false");
    EXPECT_NE(refused.lines.find("KeloSeriviceTAG connect error: 3\n"), std::string::npos) << refused.lines;
    // The tagged line alone is not enough; at least one more line has to give the reason.
    EXPECT_GE(std::count(refused.lines.begin(), refused.lines.end(), '\n'), 2) << "no line says what failed:\n" << refused.lines;
    // A fake that recorded nothing would pass this as well, so the exchange below shows that a
    // secret sent to it does end up in the record.
    EXPECT_EQ(readFile(fake.record()).find(m_password), std::string::npos) << "the fake daemon received the password";

    // The fake records what a trusting client hands it, and answers it as charon would.
    const auto reply = sendSecret(fake.socket(), "fake-check-" + std::to_string(::getpid()));
    EXPECT_NE(reply.find("success"), std::string::npos);
    EXPECT_NE(readFile(fake.record()).find("fake-check-" + std::to_string(::getpid())), std::string::npos);
}

// Every secret of the keyring's default collection (the test bed's keyring).
std::vector<std::string> keyringSecrets()
{
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    std::vector<std::string> secrets;
    if (!service) {
        // ADD_FAILURE is used because the fatal assertions return without a value and cannot stand
        // in a function that returns one.
        ADD_FAILURE() << "no Secret Service: " << (error ? error->message : "");
        g_clear_error(&error);
        return secrets;
    }
    // An empty attribute table matches every item. Without SEARCH_ALL only one match would come
    // back, and without LOAD_SECRETS the items would carry no secret to compare.
    GHashTable* all = g_hash_table_new(g_str_hash, g_str_equal);
    GList* items = secret_service_search_sync(service, nullptr, all,
        SecretSearchFlags(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS), nullptr, &error);
    g_hash_table_unref(all);
    if (error)
        ADD_FAILURE() << "cannot search the keyring: " << error->message;
    g_clear_error(&error);
    for (GList* entry = items; entry; entry = entry->next) {
        // An item whose secret was not loaded gives null and is skipped. Otherwise the call hands
        // over a reference, which is released below once the bytes are copied.
        if (SecretValue* value = secret_item_get_secret(SECRET_ITEM(entry->data))) {
            gsize length = 0;
            const gchar* bytes = secret_value_get(value, &length);
            secrets.emplace_back(bytes, length);
            secret_value_unref(value);
        }
    }
    g_list_free_full(items, g_object_unref);
    g_object_unref(service);
    return secrets;
}

// A connection's settings as one text, to look for a value anywhere in it.
std::string flattened(const platform::ViciSection& section)
{
    std::string text;
    for (const auto& entry : section.entries) {
        text += entry.name + "=";
        if (const auto* value = std::get_if<std::string>(&entry.value))
            text += *value;
        else if (const auto* items = std::get_if<std::vector<std::string>>(&entry.value))
            for (const auto& item : *items)
                text += item + ",";
        else
            text += "{" + flattened(std::get<platform::ViciSection>(entry.value)) + "}";
        text += ";";
    }
    return text;
}

TEST_F(VpnUntrustedInput, argumentsTooLongAreRefusedBeforeAnythingIsSaved)
{
    // Each is one byte over its limit of 1024, 256 or 1024. Each call below uses just one of them
    // beside two valid arguments, so a refusal can only come from that one.
    const std::string longServer(1025, 'a'), longUser(257, 'u'), longPassword(1025, 'p');
    std::string saved;
    // A normal connect comes first, so that there is a saved file, a keyring entry and a loaded
    // connection for a refused call to damage. The saved step copies the file after the disconnect
    // and before the first refused call.
    const auto run = evaluateStepped(connectAndWaitUp() + R"(
        await vpn.disconnect();
        const down = await waitForState(0, 10);
        await step('saved');
        const calls = [[)" + scriptString(longServer) + ", " + scriptString(user()) + ", " + scriptString(m_password) + R"(],
                       [)" + scriptString(server()) + ", " + scriptString(longUser) + ", " + scriptString(m_password) + R"(],
                       [)" + scriptString(server()) + ", " + scriptString(user()) + ", " + scriptString(longPassword) + R"(]];
        const answers = [], times = [];
        for (const [address, name, password] of calls) {
            const t = Date.now();
            answers.push(await vpn.connect(address, name, password));
            times.push(Date.now() - t);
        }
        const after = await vpn.getStatus();
        return { started, upState: up.status.state, downState: down.status.state, answers: answers.join(' '),
                 slowestMs: Math.max(...times), afterState: after.state };)",
        { { "saved", [&] { saved = readFile(m_configFile); } } });
    const auto& value = run.eval.value;
    ASSERT_EQ(jsonField(value, "started"), "true") << value;
    ASSERT_EQ(jsonNumber(value, "upState"), 2) << value;
    ASSERT_EQ(jsonNumber(value, "downState"), 0) << value;
    EXPECT_EQ(jsonField(value, "answers"), "\"false false false\"") << "server > 1024, user > 256, password > 1024 bytes: " << value;
    // Each call is timed by itself, so one slow refusal is not hidden by two quick ones.
    EXPECT_LT(jsonNumber(value, "slowestMs"), 2000) << value;
    EXPECT_EQ(jsonNumber(value, "afterState"), 0) << value;
    figure("slowest-refusal-ms", jsonField(value, "slowestMs"));

    // Shows that the copy holds a real configuration; two empty texts would also compare equal
    // below.
    ASSERT_NE(saved.find("ServerAddress=" + server()), std::string::npos) << saved;
    EXPECT_EQ(readFile(m_configFile), saved) << "a refused connect changed the saved configuration";
    const auto secrets = keyringSecrets();
    EXPECT_NE(std::ranges::find(secrets, m_password), secrets.end()) << "the keyring lost the password";
    EXPECT_EQ(std::ranges::find(secrets, longPassword), secrets.end()) << "the keyring took the refused password";
    const auto daemon = clientDaemon();
    // With an error the list of connections could be empty, and the loop would then pass without
    // having looked at anything.
    ASSERT_EQ(daemon.error, "");
    for (const auto& [name, connection] : daemon.connections) {
        const auto text = flattened(connection);
        EXPECT_EQ(text.find(longServer), std::string::npos) << name << " went to the daemon with the long server address";
        EXPECT_EQ(text.find(longUser), std::string::npos) << name << " went to the daemon with the long user name";
    }
}

} // namespace
} // namespace kelo::test
