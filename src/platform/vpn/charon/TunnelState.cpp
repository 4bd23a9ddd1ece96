/*
 * Turns what is seen of the daemon into one tunnel status with its date and last failure. Start
 * and stop set the status they lead to, while log lines and up events leave marks for the next
 * reading to weigh. read() then takes the SA of the highest standing, lets a spell without any SA
 * or with an unanswered exchange run for a set time before it acts, and moves the status. Nothing
 * locks here: CharonWatch makes its calls under its own m_lock.
 */
#include "platform/vpn/charon/TunnelState.h"

#include "platform/vpn/Describe.h"

#include <algorithm>

namespace kelo::platform {
namespace {

// Where each IKE SA state stands among the connection's states; the higher wins when the
// connection has several SAs (a new one replacing an old one).
enum class Standing { Gone, Deleting, Connecting, Rekeying, Established };

Standing standingOf(const std::string& state)
{
    if (state == "ESTABLISHED" || state == "PASSIVE")
        return Standing::Established;
    if (state == "REKEYING" || state == "REKEYED")
        return Standing::Rekeying;
    if (state == "CREATED" || state == "CONNECTING")
        return Standing::Connecting;
    if (state == "DELETING" || state == "DESTROYING")
        return Standing::Deleting;
    return Standing::Gone;
}

VPNError wentDown(VPNStatus from)
{
    return { VPNErrorCode::ConnectionFailed,
        from == VPNStatus::Connecting ? "The tunnel did not come up: the attempt ended without a connection"
                                      : "The tunnel went down without a stop being asked" };
}

// What the daemon logs when the server refused the user's credentials: its AUTHENTICATION_FAILED
// notify, its EAP-Failure, or its EAP-MSCHAPv2 failure packet (whatever error code the server
// gave in it: a wrong password, an account disabled or expired).
bool refusesCredentials(std::string_view message)
{
    return message == "received AUTHENTICATION_FAILED notify error" || message == "received EAP_FAILURE, EAP authentication failed"
        || message.starts_with("EAP-MS-CHAPv2 failed with error ");
}

} // namespace

void TunnelState::startAccepted(SteadyTime now, Date date)
{
    // A start on a tunnel that is up leaves it Connected. The marks below are cleared so that an
    // earlier stop, refusal or absence is not held against the new attempt.
    if (m_status != VPNStatus::Connected)
        m_status = VPNStatus::Connecting;
    m_stopping = false;
    m_lastFailure.reset();
    m_refusal.reset();
    m_startedAt = now;
    m_startDate = date;
    m_emptySince.reset();
}

void TunnelState::startRefused(VPNError failure)
{
    m_lastFailure = std::move(failure);
}

void TunnelState::stopAccepted()
{
    m_lastFailure.reset();
    m_stopping = true;
    if (m_status != VPNStatus::Disconnected)
        m_status = VPNStatus::Disconnecting;
}

void TunnelState::logged(std::string_view message)
{
    if (refusesCredentials(message))
        m_refusal = VPNError { VPNErrorCode::ConnectionFailed, "The VPN server refused the user name or the password",
            VPNFailureReason::WrongCredentials };
}

void TunnelState::upEventSeen(Date date)
{
    // Once connected, a further child coming up must not move the date.
    if (m_status != VPNStatus::Connected)
        m_upEventAt = date;
}

TunnelState::Request TunnelState::read(const TunnelReading& reading)
{
    const auto best = std::max_element(reading.sas.begin(), reading.sas.end(), [](const auto& left, const auto& right) {
        return standingOf(left.state) < standingOf(right.state);
    });
    if (best == reading.sas.end() || standingOf(best->state) == Standing::Gone) {
        m_outstandingSince.reset();
        if (m_status == VPNStatus::Disconnected || m_stopping) {
            goDown(std::nullopt, reading);
            return Request::None;
        }
        if (m_status == VPNStatus::Connecting && m_startedAt && reading.steadyAt - *m_startedAt < startGrace)
            return Request::None; // the daemon may not list the new SA yet
        // The first empty listing only starts a clock; a later one past the delay ends the tunnel,
        // and an SA seen in between resets it.
        if (!m_emptySince)
            m_emptySince = reading.steadyAt;
        // The message depends on the status, so it is made before goDown() sets Disconnected. A
        // logged refusal is the more exact reason and goes first.
        if (reading.steadyAt - *m_emptySince >= confirmationDelay)
            goDown(m_refusal ? *m_refusal : wentDown(m_status), reading);
        return Request::None;
    }
    m_emptySince.reset();

    if (best->exchangeOutstanding && !m_stopping) {
        // The clock belongs to one SA: an exchange first seen outstanding at 10 s is measured from
        // there, and another SA starts the clock anew.
        if (!m_outstandingSince || m_outstandingSince->first != best->uniqueId)
            m_outstandingSince = { best->uniqueId, reading.steadyAt };
        else if (reading.steadyAt - m_outstandingSince->second >= serverSilenceLimit) {
            // Set here because goDown() is given no failure while stopping and leaves this one in
            // place. m_stopping also keeps later readings from asking for the end again.
            m_lastFailure = VPNError { VPNErrorCode::ConnectionFailed,
                describe("The VPN server did not answer for ", serverSilenceLimit.count(), " s"), VPNFailureReason::ServerNotAnswering };
            m_stopping = true;
            m_status = VPNStatus::Disconnecting;
            return Request::EndSilentSA;
        }
    } else if (!best->exchangeOutstanding) {
        m_outstandingSince.reset();
    }

    if (m_stopping) {
        m_status = VPNStatus::Disconnecting;
        return Request::None;
    }
    switch (standingOf(best->state)) {
    case Standing::Established:
        // Without an installed child an established IKE SA is not yet Connected. The date is
        // worked out before m_upEventAt, which it uses, is cleared.
        if (m_status != VPNStatus::Connected && best->childInstalled) {
            m_connectedDate = dateOf(*best, reading);
            m_status = VPNStatus::Connected;
            m_lastFailure.reset();
            m_refusal.reset();
            m_upEventAt.reset();
        } else if (m_status != VPNStatus::Connected) {
            m_status = m_status == VPNStatus::Reasserting ? VPNStatus::Reasserting : VPNStatus::Connecting;
        }
        break;
    case Standing::Rekeying:
        if (m_status != VPNStatus::Connected)
            m_status = m_status == VPNStatus::Reasserting ? VPNStatus::Reasserting : VPNStatus::Connecting;
        break;
    case Standing::Connecting:
        // A tunnel that was up and connects again is Reasserting; it loses its date below and is
        // dated anew once up.
        m_status = m_status == VPNStatus::Connected || m_status == VPNStatus::Reasserting ? VPNStatus::Reasserting : VPNStatus::Connecting;
        break;
    case Standing::Deleting:
    case Standing::Gone:
        m_status = VPNStatus::Disconnecting;
        break;
    }
    // While rekeying, the old SA stays noted; its established successor replaces it, which makes
    // CharonWatch record the date again.
    if (m_status == VPNStatus::Connected && standingOf(best->state) == Standing::Established)
        m_connectedSA = best->uniqueId;
    if (m_status != VPNStatus::Connected) {
        m_connectedDate.reset();
        m_connectedSA.reset();
    }
    return Request::None;
}

std::optional<std::chrono::milliseconds> TunnelState::readingInterval() const
{
    using std::chrono::milliseconds;
    switch (m_status) {
    case VPNStatus::Disconnected:
    case VPNStatus::Invalid:
        return std::nullopt;
    case VPNStatus::Connected:
        // A first empty listing changes the wait to the confirmation delay, so the next reading
        // can settle it.
        return m_emptySince ? confirmationDelay : milliseconds(2000);
    default:
        return milliseconds(250);
    }
}

void TunnelState::goDown(std::optional<VPNError> failure, const TunnelReading& reading)
{
    // Tested before m_stopping is cleared: an end that was asked for is no failure.
    if (failure && !m_stopping)
        m_lastFailure = std::move(failure);
    m_status = VPNStatus::Disconnected;
    m_connectedDate.reset();
    m_connectedSA.reset();
    m_seenDownAt = reading.at;
    m_refusal.reset();
    m_stopping = false;
    m_startedAt.reset();
    m_upEventAt.reset();
    m_emptySince.reset();
}

TunnelState::Date TunnelState::dateOf(const IkeSaReading& sa, const TunnelReading& reading) const
{
    // In whole milliseconds, as recorded: a later kelo reads back the very same date.
    return std::chrono::floor<std::chrono::milliseconds>(exactDateOf(sa, reading));
}

TunnelState::Date TunnelState::exactDateOf(const IkeSaReading& sa, const TunnelReading& reading) const
{
    // Not before what is known to have come first: the start, the last sight of no tunnel.
    auto earliest = std::max(m_startDate.value_or(Date()), m_seenDownAt.value_or(Date()));
    if (m_upEventAt && *m_upEventAt >= earliest)
        return std::min(*m_upEventAt, reading.at);
    if (sa.recordedConnectedDate)
        return std::min(*sa.recordedConnectedDate, reading.at);
    if (!sa.establishedSeconds)
        return reading.at;
    // The daemon counts whole seconds on a clock of its own: its count may be a second off.
    const auto date = reading.at - std::chrono::seconds(*sa.establishedSeconds);
    // With a start at 100.8 s, a reading at 103.2 s and a count of 3, the date 100.2 s is raised
    // to 100.8 s. The inner min keeps the bounds in order when the calendar clock was set back
    // behind the start.
    return std::clamp(date, std::min(earliest, reading.at), reading.at);
}

} // namespace kelo::platform
