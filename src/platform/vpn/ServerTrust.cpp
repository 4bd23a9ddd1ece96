/*
 * Reads the CA certificate file whose path is set at build time. The answer has three forms: none
 * when no path is configured, the file's content, or an error when a configured file gives no
 * content.
 */
#include "platform/vpn/ServerTrust.h"

#include "platform/vpn/Describe.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

namespace kelo::platform {

std::optional<std::filesystem::path> trustedCertificateAuthorityFile()
{
    static const std::string configured = KELO_VPN_CA_FILE;
    if (configured.empty())
        return std::nullopt;
    return configured;
}

std::expected<std::optional<std::string>, VPNError> trustedCertificateAuthority()
{
    const auto file = trustedCertificateAuthorityFile();
    if (!file)
        return std::optional<std::string>();
    std::ifstream in(*file, std::ios::binary);
    std::string content { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
    // A file that cannot be opened ends here, since a failed open sets the fail state without
    // end-of-file.
    if (!in.good() && !in.eof())
        return std::unexpected(VPNError { VPNErrorCode::ConfigurationInvalid,
            describe("The VPN servers' CA certificate ", file->string(), " cannot be read (", std::strerror(errno), ")") });
    // An error rather than none, so that a caller does not take an empty file for "no authority
    // configured".
    if (content.empty())
        return std::unexpected(VPNError { VPNErrorCode::ConfigurationInvalid,
            describe("The VPN servers' CA certificate ", file->string(), " is missing or empty") });
    return content;
}

} // namespace kelo::platform
