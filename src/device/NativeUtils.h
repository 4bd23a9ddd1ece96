// The device utilities the script layer calls: which machine this is, its name, and how
// far away a host is, and a word to the user through the desktop. A module instance keeps
// no state but what it was made with: where the platform's files are, and how its probes open
// ICMP echo sockets (the program passes platform::PingSocket::create, wired at start-up in
// modules/SystemServices.h). The identity methods read the
// platform afresh and answer before they return, on the module's method queue; `getPing`
// resolves the host there (blocking the queue meanwhile) and answers later, from the
// pinger's delivery queue.
#pragma once

#include "platform/hardware/HardwareRegistry.h"
#include "platform/net/IcmpSocket.h"
#include "ping/PingResponse.h"
#include "platform/script/ScriptValue.h"

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace kelo::device {

class NativeUtils {
public:
    // The platform's files are read under `root`; "/" outside tests.
    explicit NativeUtils(platform::IcmpSocketFactory openSocket, std::filesystem::path root = "/");

    // Resolves with `deviceIdentifier`; never rejects.
    void getDeviceID(platform::PromiseResolve, platform::PromiseReject);
    // Resolves with the computer's name as the user sees it, unchanged, or with none when
    // it has none; never rejects.
    void getDeviceName(platform::PromiseResolve, platform::PromiseReject);
    // Resolves with the round trip of one ICMP echo to `address` (a host name or dotted
    // IPv4 address) in whole milliseconds, or 1000 when the echo failed, timed out after
    // 5 seconds, or could not be sent at all; never rejects.
    void getPing(std::optional<std::string> address, platform::PromiseResolve, platform::PromiseReject);
    // The same probe, answered as `latencyReport` tells it (LatencyProbe.h), so that a screen
    // can tell "no answer" from "could not measure"; never rejects.
    void measureLatency(std::optional<std::string> address, platform::PromiseResolve, platform::PromiseReject);
    // Hands a notification, a title and a text under it, to the desktop's notification
    // service from the main thread (the application's; it replaces our previous one), and
    // resolves with true once handed over, or false where there is no such service (no
    // display); never rejects.
    void showNotification(std::optional<std::string> title, std::optional<std::string> body,
        platform::PromiseResolve, platform::PromiseReject);
    // The hardware serial number, or "Unknown" when there is none.
    std::string deviceIdentifier();

    // The hardware serial number without white space at either end, or none when the
    // machine has no serial number that is a text.
    static std::optional<std::string> platformSerialNumber(const platform::HardwareRegistry&);

    // The echo that getPing and measureLatency answer from, for whoever needs its response
    // whole (the ping benchmark): sends one echo to `address`; `answer` gets its one response
    // (on a global queue), or the error that kept the echo from being sent (at once, on the
    // calling thread).
    void probe(const std::optional<std::string>& address,
        std::function<void(std::expected<ping::PingResponse, ping::PingError>)> answer) const;

private:
    platform::IcmpSocketFactory m_openSocket;
    std::filesystem::path m_root;
};

} // namespace kelo::device
