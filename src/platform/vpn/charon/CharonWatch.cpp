/*
 * One thread holds a lasting session whose events it waits on, and opens a fresh one for each
 * reading of the SAs. An SA event of the connection only brings the next reading forward; what
 * that lists goes through saReading into TunnelState, which decides the status and may ask for the
 * SA to be ended. Other threads change or copy that state under m_lock, and an accepted start or
 * stop wakes the thread to plan its readings anew. Requests to the daemon, the date record and the
 * callback run without the lock.
 */
#include "platform/vpn/charon/CharonWatch.h"

#include "platform/vpn/charon/ViciSession.h"

#include <charconv>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace kelo::platform {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::seconds retryInterval { 1 };
constexpr const char* watchedEvents[] = { "ike-updown", "child-updown", "ike-rekey", "child-rekey", "log" };

// The SA's seconds since it came up, when the daemon gave a count that can be one.
std::optional<std::int64_t> establishedSeconds(const std::string* text, std::chrono::system_clock::time_point now)
{
    std::int64_t value = 0;
    if (!text || std::from_chars(text->data(), text->data() + text->size(), value).ec != std::errc() || value < 0)
        return std::nullopt;
    const auto sinceEpoch = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    if (value > sinceEpoch)
        return std::nullopt; // before 1970: not a count a daemon could have
    return value;
}

IkeSaReading saReading(const ViciSection& sa, std::chrono::system_clock::time_point now)
{
    IkeSaReading reading;
    auto text = [&](const char* key) { return sa.value(key) ? *sa.value(key) : std::string(); };
    // Number and SPI together tell SAs apart: number 5 with SPI ab12 becomes 5/ab12, so an SA with
    // the same number but another SPI is a different one to the date record and the silence clock.
    // A missing key leaves its part empty.
    reading.uniqueId = text("uniqueid") + "/" + text("initiator-spi");
    reading.state = text("state");
    reading.establishedSeconds = establishedSeconds(sa.value("established"), now);
    const auto* active = sa.list("tasks-active");
    reading.exchangeOutstanding = active && !active->empty();
    if (const auto* children = sa.section("child-sas")) {
        for (const auto& entry : children->entries) {
            const auto* child = std::get_if<ViciSection>(&entry.value);
            const auto* state = child ? child->value("state") : nullptr;
            if (state && (*state == "INSTALLED" || *state == "REKEYING" || *state == "REKEYED"))
                reading.childInstalled = true;
        }
    }
    return reading;
}

void waitForWake(int wake, Clock::time_point until)
{
    pollfd poller { wake, POLLIN, 0 };
    // Rounded up: 0.4 ms left becomes 1 ms, not a poll of 0 that returns early. Reading the
    // eventfd then sets its count back to zero, however many wakes came in.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
    if (left > 0 && ::poll(&poller, 1, int(left)) > 0) {
        std::uint64_t count = 0;
        static_cast<void>(::read(wake, &count, sizeof(count)));
    }
}

} // namespace

// The thread starts as the last member, once the state, the lock and the eventfd it uses exist.
// The callback may run before this constructor returns, so what it touches must already be built.
CharonWatch::CharonWatch(std::string connectionName, std::function<void()> afterAnsweredReading, SessionOpener open,
    ConnectedDateRecord record)
    : m_connectionName(std::move(connectionName))
    , m_afterAnsweredReading(std::move(afterAnsweredReading))
    , m_open(std::move(open))
    , m_record(std::move(record))
    , m_wakeFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
    , m_thread([this] { run(); })
{
}

CharonWatch::~CharonWatch()
{
    {
        std::scoped_lock lock(m_lock);
        m_stopping = true;
    }
    // The flag is set before the wake, so the woken thread finds it; the eventfd is closed only
    // after the join, because the thread uses it until then.
    wake();
    m_thread.join();
    if (m_wakeFd >= 0)
        ::close(m_wakeFd);
}

void CharonWatch::wake()
{
    const std::uint64_t one = 1;
    static_cast<void>(::write(m_wakeFd, &one, sizeof(one)));
}

CharonWatch::Snapshot CharonWatch::snapshot()
{
    std::unique_lock lock(m_lock);
    // The wait lets go of the lock, so the watch can store its first reading meanwhile. Once one
    // is done this does not wait; at the deadline the state is given as it stands.
    m_firstReadingDone.wait_for(lock, vpnServiceDeadline, [&] { return m_hasRead; });
    return { m_state.status(), m_state.connectedDate(), m_state.lastFailure() };
}

void CharonWatch::startAccepted()
{
    {
        std::scoped_lock lock(m_lock);
        m_state.startAccepted(Clock::now(), std::chrono::system_clock::now());
    }
    wake();
}

// No wake: only the failure changes, not the status, so the reading plan stays as it was.
void CharonWatch::startRefused(VPNError failure)
{
    std::scoped_lock lock(m_lock);
    m_state.startRefused(std::move(failure));
}

void CharonWatch::stopAccepted()
{
    {
        std::scoped_lock lock(m_lock);
        m_state.stopAccepted();
    }
    wake();
}

std::optional<std::chrono::milliseconds> CharonWatch::readingInterval()
{
    std::scoped_lock lock(m_lock);
    return m_state.readingInterval();
}

bool CharonWatch::read()
{
    auto session = m_open();
    auto listed = session ? session->streamedRequest("list-sas", "list-sa", ViciSection().add("ike", m_connectionName))
                          : std::expected<std::vector<ViciSection>, VPNError>(std::unexpected(session.error()));
    TunnelReading reading { {}, std::chrono::system_clock::now(), Clock::now() };
    if (listed) {
        // The record dates a tunnel only as it is first seen up: not read again while it is up.
        bool dated = false;
        {
            std::scoped_lock lock(m_lock);
            dated = m_state.connectedDate().has_value();
        }
        for (const auto& event : *listed) {
            if (const auto* sa = event.section(m_connectionName)) {
                reading.sas.push_back(saReading(*sa, reading.at));
                if (!dated)
                    reading.sas.back().recordedConnectedDate = m_record.find({ reading.sas.back().uniqueId, m_connectionName });
            }
        }
    }
    auto request = TunnelState::Request::None;
    std::optional<std::pair<std::string, std::chrono::system_clock::time_point>> toRecord;
    {
        std::scoped_lock lock(m_lock);
        if (listed)
            request = m_state.read(reading);
        m_hasRead = true;
        // After a rekey the SA goes from, say, 5/ab to 6/cd while the date stays, so the same date
        // is recorded under the new SA. The SA recorded last is skipped.
        const auto& carrier = m_state.connectedSA();
        if (carrier && carrier != m_recordedSA && m_state.connectedDate())
            toRecord = { *carrier, *m_state.connectedDate() };
    }
    if (toRecord) {
        m_record.record({ toRecord->first, m_connectionName }, toRecord->second);
        m_recordedSA = toRecord->first;
    }
    m_firstReadingDone.notify_all();
    if (!listed)
        return false;
    if (request == TunnelState::Request::EndSilentSA) {
        // Without waiting for the silent server to acknowledge the deletion.
        static_cast<void>(session->request("terminate", ViciSection().add("ike", m_connectionName).add("force", "yes").add("timeout", "-1")));
    }
    // Called with m_lock free, since that mutex is not recursive: the callback may take a
    // snapshot.
    if (m_afterAnsweredReading)
        m_afterAnsweredReading();
    return true;
}

bool CharonWatch::noteEvent(const ViciPacket& event)
{
    if (event.name == "log") {
        // Every line the daemon logs comes by; those of our SA carry the connection's name.
        const auto* name = event.message.value("ikesa-name");
        const auto* line = event.message.value("msg");
        if (name && line && *name == m_connectionName) {
            std::scoped_lock lock(m_lock);
            m_state.logged(*line);
        }
        return false;
    }
    const auto* sa = event.message.section(m_connectionName);
    if (!sa)
        return false; // another connection's
    // A child coming up gives a closer date than a reading can; one going down gives none but
    // still calls for a reading.
    if (event.name == "child-updown" && sa->value("up")) {
        std::scoped_lock lock(m_lock);
        m_state.upEventSeen(std::chrono::system_clock::now());
    }
    return true;
}

void CharonWatch::markAnswerless()
{
    {
        std::scoped_lock lock(m_lock);
        m_hasRead = true;
    }
    m_firstReadingDone.notify_all();
}

void CharonWatch::run()
{
    std::optional<ViciSession> events;
    auto nextReading = Clock::now();
    for (;;) {
        {
            std::scoped_lock lock(m_lock);
            if (m_stopping)
                return;
        }
        if (!events) {
            auto opened = m_open();
            for (const char* name : watchedEvents) {
                if (opened) {
                    if (auto subscribed = opened->subscribe(name); !subscribed)
                        opened = std::unexpected(subscribed.error());
                }
            }
            if (!opened) {
                // No daemon to listen to: the last known state stands until one answers.
                markAnswerless();
                waitForWake(m_wakeFd, Clock::now() + retryInterval);
                continue;
            }
            events = std::move(*opened);
            // Read at once, but only after subscribing: a change before the subscription is in the
            // listing, and a later one comes as an event, so none falls between.
            nextReading = Clock::now();
        }
        if (Clock::now() >= nextReading) {
            const bool answered = read();
            const auto interval = readingInterval();
            // A disconnected tunnel gives no interval, so the hour stands in, and an event or a
            // wake brings the reading forward. A failed reading is tried again after a second.
            nextReading = Clock::now() + (answered ? interval.value_or(std::chrono::hours(1)) : std::chrono::milliseconds(retryInterval));
        }
        auto event = events->nextEvent(nextReading, m_wakeFd);
        if (!event) {
            events.reset(); // the daemon went away: it is looked for again
            continue;
        }
        if (*event) {
            if (noteEvent(**event))
                nextReading = Clock::now();
            continue;
        }
        // Woken (a start, a stop, the end) or time for a reading: plan the next one anew.
        std::uint64_t count = 0;
        static_cast<void>(::read(m_wakeFd, &count, sizeof(count)));
        // A wake only brings the reading forward: after a start the hour's wait shrinks to 250 ms,
        // while a reading due in 100 ms keeps its time.
        if (const auto interval = readingInterval())
            nextReading = std::min(nextReading, Clock::now() + *interval);
    }
}

} // namespace kelo::platform
