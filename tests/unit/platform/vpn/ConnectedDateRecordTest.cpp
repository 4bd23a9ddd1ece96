// The record of when the tunnel came up: found again only for the same activation of the same
// profile, private to the user, and never in the way when it is missing or damaged.
#include "support/TemporaryDirectory.h"
#include "platform/vpn/ConnectedDateRecord.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace kelo::platform;
using namespace std::chrono_literals;

namespace {

// The running activation and the profile behind it identify a tunnel together; a change in either
// must make the record unfindable.
const TunnelIdentity tunnel { "/org/freedesktop/NetworkManager/ActiveConnection/7", "3f0c5e1a-0000-5000-8000-000000000001" };
// The last digits, 123, are milliseconds, so a record that kept only whole seconds would not give
// back an equal moment.
const auto moment = std::chrono::system_clock::time_point(1765964341123ms);

} // namespace

TEST(ConnectedDateRecordTest, GivesTheMomentBackForTheSameActivationOnly)
{
    TemporaryDirectory directory;
    // Neither "state" nor "kelo" exists yet, so recording has to create the directories as well as
    // the file.
    const ConnectedDateRecord record(directory.path() / "state" / "kelo" / "tunnel");
    EXPECT_FALSE(record.find(tunnel).has_value()) << "nothing recorded yet";

    record.record(tunnel, moment);
    EXPECT_EQ(record.find(tunnel), moment);
    EXPECT_FALSE(record.find({ "/org/freedesktop/NetworkManager/ActiveConnection/8", tunnel.configuration }).has_value());
    EXPECT_FALSE(record.find({ tunnel.running, "another-profile" }).has_value());

    struct stat file {};
    ASSERT_EQ(::stat((directory.path() / "state" / "kelo" / "tunnel").c_str(), &file), 0);
    // The mask leaves out the file type bits that st_mode also carries. Only the owner may read
    // and write.
    EXPECT_EQ(file.st_mode & 0777, 0600u);

    record.clear();
    EXPECT_FALSE(record.find(tunnel).has_value());
}

TEST(ConnectedDateRecordTest, DamagedRecordsAreNoRecord)
{
    // An empty file, text that is no key file, a group lacking the profile and the moment, and the
    // right tunnel with a moment that is no number.
    for (const char* content : { "", "not a key file", "[Tunnel]\nActiveConnection=/x\n",
             "[Tunnel]\nActiveConnection=/org/freedesktop/NetworkManager/ActiveConnection/7\n"
             "Profile=3f0c5e1a-0000-5000-8000-000000000001\nConnectedMilliseconds=soon\n" }) {
        SCOPED_TRACE(content);
        TemporaryDirectory directory;
        const ConnectedDateRecord record(directory.write("tunnel", content));
        EXPECT_FALSE(record.find(tunnel).has_value());
        record.record(tunnel, moment);
        EXPECT_EQ(record.find(tunnel), moment) << "a new record replaces a damaged one";
    }
}
