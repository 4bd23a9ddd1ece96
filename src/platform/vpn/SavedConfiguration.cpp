/*
 * Translates a VPNConfiguration to a key file and back, and moves or deletes that file. `load`
 * first rules out what should not be parsed, then reads the keys through a KeyReader, which gives
 * defaults for bad values and remembers the fault, so the result counts only once the fault has
 * been looked at. `save` builds the whole text in memory and hands it to writePrivateFile. Group
 * and key names are repeated in both methods and must stay in step.
 */
#include "platform/vpn/SavedConfiguration.h"

#include "platform/glib/GLibOwned.h"
#include "platform/vpn/Describe.h"
#include "platform/vpn/PrivateFile.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <unistd.h>

namespace kelo::platform {
namespace {

constexpr const char* configurationGroup = "Configuration";
constexpr const char* protocolGroup = "IKEv2";
// Written by `save` and compared for equality by `load`, so raising it makes files of the former
// number count as damaged unless `load` learns to read them.
constexpr int formatVersion = 1;

// Larger than any configuration of ours: not read at all.
constexpr std::uintmax_t sizeLimit = 64 * 1024;

VPNError readWriteError(std::string what)
{
    return { VPNErrorCode::ConfigurationReadWriteFailed, std::move(what) };
}

// `what` goes on with the sentence after the file name, so it starts with a verb, as in "is
// damaged: ...".
VPNError damaged(const std::filesystem::path& file, std::string what)
{
    return { VPNErrorCode::ConfigurationDamaged, describe("The saved VPN configuration ", file.string(), " ", what) };
}

// A name beside `file` that nothing has yet: FILE.damaged-YYYYMMDDTHHMMSS[-N].
std::filesystem::path asideName(const std::filesystem::path& file)
{
    GDateTimeOwned now(g_date_time_new_now_utc());
    GTextOwned stamp(g_date_time_format(now.get(), "%Y%m%dT%H%M%S"));
    const auto base = file.string() + ".damaged-" + stamp.get();
    std::filesystem::path candidate = base;
    // The stamp counts whole seconds, so two files set aside within one second would share a name,
    // and a rename onto a taken name replaces that file. The first try has no suffix, the next
    // ones end in -2, then -3.
    for (int suffix = 2; std::filesystem::exists(candidate); ++suffix)
        candidate = base + "-" + std::to_string(suffix);
    return candidate;
}

// Reads one configuration's keys; every fault of content is collected into `fault`.
class KeyReader {
public:
    // Borrows the key file, which must outlive the reader.
    explicit KeyReader(GKeyFile* file)
        : m_file(file)
    {
    }

    // A missing key or group is none and no fault, since `save` leaves out unset texts; a key that
    // is there but cannot be read as text is a fault.
    std::optional<std::string> text(const char* group, const char* key)
    {
        if (!g_key_file_has_key(m_file, group, key, nullptr))
            return std::nullopt;
        GError* error = nullptr;
        GTextOwned value(g_key_file_get_string(m_file, group, key, &error));
        if (!check(error))
            return std::nullopt;
        return std::string(value.get());
    }

    // Unlike a text, a missing flag is a fault, because `save` writes the flags even when false.
    // The answer is then false.
    bool flag(const char* group, const char* key)
    {
        GError* error = nullptr;
        const bool value = g_key_file_get_boolean(m_file, group, key, &error);
        return check(error) && value;
    }

    // On a missing or malformed number the answer is 0, which can also be a real value: `fault`
    // tells the two apart.
    int integer(const char* group, const char* key)
    {
        GError* error = nullptr;
        const int value = g_key_file_get_integer(m_file, group, key, &error);
        return check(error) ? value : 0;
    }

    // A missing key gives no bytes and no fault, the same result as the empty text that `save`
    // writes for an empty reference.
    std::vector<std::byte> bytes(const char* group, const char* key)
    {
        auto encoded = text(group, key).value_or("");
        gsize length = 0;
        std::unique_ptr<guchar, GLibRelease<g_free>> decoded(g_base64_decode(encoded.c_str(), &length));
        const auto view = std::as_bytes(std::span(decoded.get(), length));
        return { view.begin(), view.end() };
    }

    const std::optional<std::string>& fault() const { return m_fault; }

private:
    // Takes ownership of the error and answers whether the read succeeded. The first fault is kept
    // and later ones are freed, so the message names the earliest problem in reading order.
    bool check(GError* error)
    {
        if (!error)
            return true;
        GErrorOwned owned(error);
        if (!m_fault)
            m_fault = owned->message;
        return false;
    }

    GKeyFile* m_file;
    std::optional<std::string> m_fault;
};

// Writes no key for an unset text, so that `load` can tell it from an empty one, which is written.
void setText(GKeyFile* file, const char* group, const char* key, const std::optional<std::string>& value)
{
    if (value)
        g_key_file_set_string(file, group, key, value->c_str());
}

} // namespace

std::filesystem::path SavedConfiguration::defaultLocation()
{
    return std::filesystem::path(g_get_user_config_dir()) / "kelo" / "vpn.conf";
}

std::expected<std::optional<VPNConfiguration>, VPNError> SavedConfiguration::load() const
{
    std::error_code statusError;
    const auto status = std::filesystem::status(m_file, statusError);
    // Sorts out folders and the like as read errors rather than damage, and keeps the load below
    // from opening a FIFO, which could block. A missing file passes and is handled there.
    if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status))
        return std::unexpected(readWriteError(describe("The saved VPN configuration ", m_file.string(), " cannot be read: it is not a file")));
    std::error_code sizeError;
    // Exactly 65536 bytes still pass, 65537 do not. If the size cannot be had, as with a missing
    // file, the load below reports the cause.
    if (const auto size = std::filesystem::file_size(m_file, sizeError); !sizeError && size > sizeLimit)
        return std::unexpected(damaged(m_file, describe("is damaged: ", size, " bytes, more than a configuration can be")));
    GKeyFileOwned file(g_key_file_new());
    GError* error = nullptr;
    if (!g_key_file_load_from_file(file.get(), m_file.c_str(), G_KEY_FILE_NONE, &error)) {
        GErrorOwned owned(error);
        if (g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_NOENT))
            return std::optional<VPNConfiguration>();
        // Content that does not parse or is wrongly encoded is damage; other failures, such as
        // denied permission, say nothing about the content and stay read errors.
        if (error->domain == G_KEY_FILE_ERROR || g_error_matches(error, G_CONVERT_ERROR, G_CONVERT_ERROR_ILLEGAL_SEQUENCE))
            return std::unexpected(damaged(m_file, describe("is damaged: ", owned->message)));
        return std::unexpected(readWriteError(describe("The saved VPN configuration ", m_file.string(), " cannot be read: ", owned->message)));
    }

    KeyReader reader(file.get());
    // Version=2 ends here. A missing Version also reads as 0 and differs from 1, but has set a
    // fault, so it is left to the fault check at the end, whose message says what is wrong.
    if (reader.integer(configurationGroup, "Version") != formatVersion && !reader.fault())
        return std::unexpected(damaged(m_file, "has a format this version does not know"));
    VPNConfiguration configuration;
    configuration.localizedDescription = reader.text(configurationGroup, "LocalizedDescription");
    configuration.enabled = reader.flag(configurationGroup, "Enabled");
    // `save` writes this group just when there is a protocol, so its absence means none was set
    // and is no damage.
    if (g_key_file_has_group(file.get(), protocolGroup)) {
        VPNProtocolIKEv2 protocol;
        protocol.username = reader.text(protocolGroup, "Username");
        protocol.remoteIdentifier = reader.text(protocolGroup, "RemoteIdentifier");
        protocol.serverAddress = reader.text(protocolGroup, "ServerAddress");
        protocol.passwordReference = reader.bytes(protocolGroup, "PasswordReference");
        const int method = reader.integer(protocolGroup, "AuthenticationMethod");
        // Checked before the cast, which would accept a number that no enumerator has.
        // SharedSecret serves as the highest value: a method added after it is refused until this
        // bound moves.
        if (method < 0 || method > int(IKEv2AuthenticationMethod::SharedSecret))
            return std::unexpected(damaged(m_file, describe("names an unknown authentication method ", method)));
        protocol.authenticationMethod = IKEv2AuthenticationMethod(method);
        protocol.useExtendedAuthentication = reader.flag(protocolGroup, "UseExtendedAuthentication");
        protocol.disconnectOnSleep = reader.flag(protocolGroup, "DisconnectOnSleep");
        configuration.protocolConfiguration = std::move(protocol);
    }
    // Has to follow the last read: until here a bad value is just a default, and a broken Enabled
    // key would pass for a disabled configuration.
    if (reader.fault())
        return std::unexpected(damaged(m_file, describe("is damaged: ", *reader.fault())));
    return configuration;
}

std::expected<void, VPNError> SavedConfiguration::save(const VPNConfiguration& configuration) const
{
    // A key file keeps texts up to a NUL: such a text would be saved cut short.
    const auto& protocol = configuration.protocolConfiguration;
    // Runs before anything is written, so a refusal leaves the old file in place. The password
    // reference needs no check, as Base64 text holds no NUL.
    for (const auto* text : { &configuration.localizedDescription, protocol ? &protocol->username : nullptr,
             protocol ? &protocol->remoteIdentifier : nullptr, protocol ? &protocol->serverAddress : nullptr }) {
        if (text && *text && (*text)->find('\0') != std::string::npos)
            return std::unexpected(VPNError { VPNErrorCode::ConfigurationInvalid, "The VPN configuration holds a text with a NUL character" });
    }
    GKeyFileOwned file(g_key_file_new());
    g_key_file_set_comment(file.get(), nullptr, nullptr, " Kelo's VPN configuration. The password is kept in the keyring.", nullptr);
    g_key_file_set_integer(file.get(), configurationGroup, "Version", formatVersion);
    setText(file.get(), configurationGroup, "LocalizedDescription", configuration.localizedDescription);
    g_key_file_set_boolean(file.get(), configurationGroup, "Enabled", configuration.enabled);
    if (const auto& protocol = configuration.protocolConfiguration) {
        setText(file.get(), protocolGroup, "Username", protocol->username);
        setText(file.get(), protocolGroup, "RemoteIdentifier", protocol->remoteIdentifier);
        setText(file.get(), protocolGroup, "ServerAddress", protocol->serverAddress);
        // The reference is arbitrary bytes, while a key file holds text, hence Base64. Written
        // even when empty, so the group exists for a protocol whose texts are all unset.
        GTextOwned reference(g_base64_encode(reinterpret_cast<const guchar*>(protocol->passwordReference.data()), protocol->passwordReference.size()));
        g_key_file_set_string(file.get(), protocolGroup, "PasswordReference", reference.get());
        // The enumerator's number is part of the file format: reordering the enumeration would
        // change the meaning of files already saved.
        g_key_file_set_integer(file.get(), protocolGroup, "AuthenticationMethod", int(protocol->authenticationMethod));
        g_key_file_set_boolean(file.get(), protocolGroup, "UseExtendedAuthentication", protocol->useExtendedAuthentication);
        g_key_file_set_boolean(file.get(), protocolGroup, "DisconnectOnSleep", protocol->disconnectOnSleep);
    }

    gsize length = 0;
    GTextOwned content(g_key_file_to_data(file.get(), &length, nullptr));
    if (auto written = writePrivateFile(m_file, std::string_view(content.get(), length)); !written)
        return std::unexpected(readWriteError(describe("The VPN configuration cannot be saved to ", m_file.string(), ": ", written.error())));
    return {};
}

std::expected<void, VPNError> SavedConfiguration::remove() const
{
    if (::unlink(m_file.c_str()) == 0)
        return {};
    // A missing file gets a code of its own, so a caller can tell it from a deletion that failed.
    if (errno == ENOENT)
        return std::unexpected(VPNError { VPNErrorCode::ConfigurationInvalid, "No VPN configuration is saved" });
    return std::unexpected(readWriteError(describe("The saved VPN configuration ", m_file.string(), " cannot be deleted: ", std::strerror(errno))));
}

} // namespace kelo::platform

namespace kelo::platform {

std::expected<std::filesystem::path, VPNError> SavedConfiguration::setAside() const
{
    const auto aside = asideName(m_file);
    std::error_code error;
    // Old and new name share a folder, so this is a plain rename with the content untouched;
    // afterwards `load` finds no file and answers none. With no file to move it fails as a
    // read-write error.
    std::filesystem::rename(m_file, aside, error);
    if (error)
        return std::unexpected(readWriteError(describe("The saved VPN configuration ", m_file.string(), " cannot be set aside as ",
            aside.string(), ": ", error.message())));
    return aside;
}

} // namespace kelo::platform
