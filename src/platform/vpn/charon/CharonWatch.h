// Follows the tunnel of one connection at the IKE daemon on a thread of its own, so that its
// state is known without asking the daemon per call: the daemon's events (ike-updown,
// child-updown, ike-rekey, child-rekey) say when something changed, and readings of the
// connection's SAs (list-sas) say what is true — at once after each event of the connection,
// and as often as TunnelState.h asks while the tunnel is not settled or is up (to see a
// server that stopped answering). The daemon's log lines (its "log" event: levels 0 and 1)
// that name the connection's IKE SA go to TunnelState.h too, which learns from them why an
// attempt failed; they call for no reading. A daemon that is gone or does not answer is asked
// again every second; meanwhile the last known state stands.
//
// Guarantees
// - The methods are for any thread; the thread starts in the constructor and is stopped and
//   joined by the destructor.
// - `snapshot` waits for the first reading after construction, at most `vpnServiceDeadline`
//   (a daemon that cannot be asked leaves the state Disconnected).
// - The connected date is recorded (ConnectedDateRecord.h) under the SA that carries the
//   tunnel, and again under its successor after a rekey, so a kelo started later dates the
//   tunnel the same.
// - `afterAnsweredReading` (given at construction) is called on the watch's thread after
//   every reading the daemon answered.
#pragma once

#include "platform/vpn/ConnectedDateRecord.h"
#include "platform/vpn/charon/TunnelState.h"
#include "platform/vpn/charon/ViciSession.h"

#include <condition_variable>
#include <expected>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace kelo::platform {


class CharonWatch {
public:
    struct Snapshot {
        VPNStatus status;
        std::optional<std::chrono::system_clock::time_point> connectedDate;
        std::optional<VPNError> lastFailure;
    };

    // How the watch reaches the daemon.
    using SessionOpener = std::function<std::expected<ViciSession, VPNError>()>;

    CharonWatch(std::string connectionName, std::function<void()> afterAnsweredReading, SessionOpener,
        ConnectedDateRecord = ConnectedDateRecord(ConnectedDateRecord::defaultLocation()));
    ~CharonWatch();
    CharonWatch(const CharonWatch&) = delete;
    CharonWatch& operator=(const CharonWatch&) = delete;

    Snapshot snapshot();
    void startAccepted();
    void startRefused(VPNError);
    void stopAccepted();

private:
    void run();
    // Reads the connection's SAs into the state; false when the daemon did not answer.
    bool read();
    // Notes an event; whether it calls for a reading (an SA event of the watched connection).
    bool noteEvent(const ViciPacket&);
    void markAnswerless();
    void wake();
    std::optional<std::chrono::milliseconds> readingInterval();

    const std::string m_connectionName;
    const std::function<void()> m_afterAnsweredReading;
    const SessionOpener m_open;
    const ConnectedDateRecord m_record;
    std::optional<std::string> m_recordedSA; // on the watch's thread
    int m_wakeFd = -1;
    std::mutex m_lock;
    std::condition_variable m_firstReadingDone;
    bool m_hasRead = false;
    bool m_stopping = false;
    TunnelState m_state;
    std::thread m_thread;
};

} // namespace kelo::platform
