// The device utilities the script layer calls: which machine this is, and its name.
// A module instance keeps no state: every call reads the platform afresh and answers
// before it returns, on the module's method queue.
#pragma once

#include "platform/hardware/HardwareRegistry.h"
#include "platform/script/ScriptValue.h"

#include <filesystem>
#include <optional>
#include <string>

namespace kelo::device {

class NativeUtils {
public:
    // The platform's files are read under `root`; "/" outside tests.
    explicit NativeUtils(std::filesystem::path root = "/");
    virtual ~NativeUtils() = default;

    // Resolves with `deviceIdentifier`; never rejects.
    virtual void getDeviceID(platform::PromiseResolve, platform::PromiseReject);
    // Resolves with the computer's name as the user sees it, unchanged, or with none when
    // it has none; never rejects.
    virtual void getDeviceName(platform::PromiseResolve, platform::PromiseReject);
    // The hardware serial number, or "Unknown" when there is none.
    virtual std::string deviceIdentifier();

    // The hardware serial number without white space at either end, or none when the
    // machine has no serial number that is a text.
    static std::optional<std::string> platformSerialNumber(const platform::HardwareRegistry&);

private:
    std::filesystem::path m_root;
};

} // namespace kelo::device
