// What kelo knows of its tunnel at the IKE daemon, made from what it asked for and what the
// daemon answered: the state a user is shown, the moment the tunnel came up, and why it
// failed. No I/O; the caller (CharonWatch.h) feeds it and does what it asks. One thread at a
// time (the caller locks).
//
// How the state moves
// - An accepted start: Connecting, until a reading shows the IKE SA established with its child
//   installed (Connected), or the attempt is gone (Disconnected, a failure).
// - Connected stays Connected through rekeys (a new SA beside the old one, or an SA rekeying)
//   and through one empty reading: "down" takes a second empty reading at least
//   `confirmationDelay` later (the daemon may skip an SA it is busy with). An SA that is only
//   connecting again (reauthentication) is Reasserting.
// - A stop: Disconnecting until a reading shows nothing, then Disconnected without a failure.
// - A reading the daemon did not answer changes nothing: the last known state stands.
// - An IKE exchange left unanswered by the server for `serverSilenceLimit` (the same SA with
//   an exchange outstanding in every reading over that time) asks the caller to end the SA:
//   the failure ServerNotAnswering, and Disconnecting until it is gone.
// - A refusal of the user's credentials that the daemon logged for the SA (`logged`: the
//   server's AUTHENTICATION_FAILED notify, its EAP failure, its EAP-MSCHAPv2 failure) since the
//   start, or since the tunnel was last up, is the failure (WrongCredentials) when the tunnel
//   then goes down without a stop; the daemon's events alone do not tell it apart.
// - The connected date is the moment of the daemon's up event when one came after the start,
//   else what an earlier kelo recorded for the SA, else the reading's moment less the SA's
//   `established` seconds, never before the start or the last reading that found the tunnel
//   down, in whole milliseconds. It is kept for as long as the tunnel is up, across rekeys; `connectedSA` is the SA
//   that carries the tunnel now, for the caller to record the date under.
#pragma once

#include "platform/vpn/VPNConnection.h"
#include "platform/vpn/VPNError.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelo::platform {

// One IKE SA of ours as the daemon listed it.
struct IkeSaReading {
    std::string uniqueId; // this run of the SA: the daemon's unique id and the SA's SPI
    std::string state; // ESTABLISHED, CONNECTING, REKEYING, DELETING…
    bool childInstalled = false;
    std::optional<std::int64_t> establishedSeconds;
    bool exchangeOutstanding = false; // an exchange of ours waits for the server's answer
    // The connected date an earlier kelo recorded for this SA (ConnectedDateRecord.h).
    std::optional<std::chrono::system_clock::time_point> recordedConnectedDate;
};

struct TunnelReading {
    std::vector<IkeSaReading> sas;
    std::chrono::system_clock::time_point at;
    std::chrono::steady_clock::time_point steadyAt;
};

class TunnelState {
public:
    using SteadyTime = std::chrono::steady_clock::time_point;
    using Date = std::chrono::system_clock::time_point;

    static constexpr std::chrono::milliseconds confirmationDelay { 500 };
    static constexpr std::chrono::seconds serverSilenceLimit { 18 };
    // An SA may not be listed yet this long after an accepted start.
    static constexpr std::chrono::milliseconds startGrace { 1500 };

    enum class Request { None, EndSilentSA };

    void startAccepted(SteadyTime, Date);
    void startRefused(VPNError);
    void stopAccepted();
    void upEventSeen(Date);
    // A line the daemon logged about the connection's IKE SA, as its "log" event carries it.
    void logged(std::string_view message);
    // Applies a reading; answers what the caller must do about it.
    Request read(const TunnelReading&);

    VPNStatus status() const { return m_status; }
    std::optional<Date> connectedDate() const { return m_connectedDate; }
    const std::optional<std::string>& connectedSA() const { return m_connectedSA; }
    const std::optional<VPNError>& lastFailure() const { return m_lastFailure; }
    // Whether readings are needed to follow the tunnel (else the daemon's events suffice),
    // and how often.
    std::optional<std::chrono::milliseconds> readingInterval() const;

private:
    void goDown(std::optional<VPNError> failure, const TunnelReading&);
    Date dateOf(const IkeSaReading&, const TunnelReading&) const;
    Date exactDateOf(const IkeSaReading&, const TunnelReading&) const;

    VPNStatus m_status = VPNStatus::Disconnected;
    std::optional<Date> m_connectedDate;
    std::optional<std::string> m_connectedSA;
    std::optional<VPNError> m_lastFailure;
    std::optional<VPNError> m_refusal; // logged during the attempt or the tunnel now up
    bool m_stopping = false;
    std::optional<SteadyTime> m_startedAt;
    std::optional<Date> m_startDate;
    std::optional<Date> m_upEventAt;
    std::optional<Date> m_seenDownAt;
    std::optional<SteadyTime> m_emptySince; // the first of consecutive empty readings
    std::optional<std::pair<std::string, SteadyTime>> m_outstandingSince; // SA id, first seen waiting
};

} // namespace kelo::platform
