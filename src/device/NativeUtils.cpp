/*
 * Answers the script's questions about the machine and about the latency to a host, and passes
 * notifications to the desktop. Identity calls read the platform under `m_root` and resolve before
 * they return. Both latency calls go through `probe` and differ only in how they convert its
 * result, while a notification is posted to the main run loop and resolves there.
 */
#include "device/NativeUtils.h"

#include "device/LatencyProbe.h"
#include "device/WhiteSpace.h"
#include "ping/Sondar.h"
#include "platform/app/Application.h"
#include "platform/hardware/Host.h"
#include "platform/runloop/RunLoop.h"

namespace kelo::device {

NativeUtils::NativeUtils(platform::IcmpSocketFactory openSocket, std::filesystem::path root)
    : m_openSocket(std::move(openSocket))
    , m_root(std::move(root))
{
}

void NativeUtils::getDeviceID(platform::PromiseResolve resolve, platform::PromiseReject)
{
    resolve(deviceIdentifier());
}

void NativeUtils::getDeviceName(platform::PromiseResolve resolve, platform::PromiseReject)
{
    auto name = platform::Host::currentHost(m_root).localizedName();
    resolve(name ? platform::ScriptValue(*name) : platform::ScriptValue());
}

void NativeUtils::getPing(std::optional<std::string> address, platform::PromiseResolve resolve, platform::PromiseReject)
{
    // An echo that never started and one that failed both end as `failedLatency`, so the script
    // cannot tell either from a real round trip of 1000 ms.
    probe(address, [resolve](auto result) { resolve(result ? latencyInMilliseconds(*result) : failedLatency); });
}

void NativeUtils::measureLatency(std::optional<std::string> address, platform::PromiseResolve resolve, platform::PromiseReject)
{
    probe(address, [resolve](auto result) { resolve(latencyReport(result)); });
}

void NativeUtils::probe(const std::optional<std::string>& address,
    std::function<void(std::expected<ping::PingResponse, ping::PingError>)> answer) const
{
    ping::PingConfiguration configuration(0.5, 5.0);
    auto created = ping::Sondar::createWithHost(address.value_or(""), configuration,
        platform::DispatchQueue::global(platform::QualityOfService::Default), m_openSocket);
    // No pinger, or one that cannot start, sends nothing and would never answer: the caller
    // still gets its one answer.
    if (!created) {
        answer(std::unexpected(created.error()));
        return;
    }
    auto& pinger = *created;
    // The observer and the count are set before `beginCycle`, so the single response finds its
    // receiver. The observer holds its own copy of `answer`, because this method returns before
    // the response comes, and it does not capture the pinger, which would make the pinger own
    // itself.
    pinger->observer = [answer](const ping::PingResponse& response) { answer(response); };
    pinger->targetCount = 1;
    if (auto refused = pinger->beginCycle())
        answer(std::unexpected(*refused));
    // Our reference goes here; the armed request keeps the pinger until its one result.
}

void NativeUtils::showNotification(std::optional<std::string> title, std::optional<std::string> body,
    platform::PromiseResolve resolve, platform::PromiseReject)
{
    // The closure owns its strings and `resolve`, since it may run after this method has returned;
    // a missing title or body is passed on as empty text.
    platform::RunLoop::main().post([title = title.value_or(""), body = body.value_or(""), resolve = std::move(resolve)] {
        resolve(platform::Application::shared().showNotification(title, body));
    });
}

std::string NativeUtils::deviceIdentifier()
{
    // An empty serial (one made only of white space) stays empty: only a missing one is "Unknown".
    return platformSerialNumber(platform::HardwareRegistry(m_root)).value_or("Unknown");
}

std::optional<std::string> NativeUtils::platformSerialNumber(const platform::HardwareRegistry& registry)
{
    auto entry = registry.matchingService(platform::platformExpertDeviceClass);
    if (!entry)
        return std::nullopt;
    auto property = entry->createProperty(platform::platformSerialNumberKey);
    // `get_if` gives null for a property of another type, so a serial number that is not a string
    // counts as missing, like an absent entry or property.
    auto* text = property ? std::get_if<std::string>(&*property) : nullptr;
    if (!text)
        return std::nullopt;
    // Returns a string of its own, because `text` points into the local `property`; " AB12\n"
    // comes back as "AB12".
    return std::string(trimWhiteSpaceAndNewlines(*text));
}

} // namespace kelo::device
