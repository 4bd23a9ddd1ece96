// A member that remembers the thread its object's state belongs to, for objects that have
// no queue or run loop of their own to ask (KELO_DCHECK_ON(m_checker)).
//
// Guarantees
// - The first `runsOnCurrentThread` binds the checker to the calling thread and answers
//   true; later calls answer whether they come from that thread. `detach` unbinds it, so
//   the next call binds again (for state handed over to another thread).
// - Any thread may call it, at any time.
// - In a build without checks (Check.h) it holds nothing and answers true at no cost.
#pragma once

#include "platform/check/Check.h"

#include <atomic>
#include <thread>

namespace kelo::platform {

class ThreadChecker {
public:
#if KELO_DCHECK_IS_ON
    bool runsOnCurrentThread() const
    {
        std::thread::id none;
        auto self = std::this_thread::get_id();
        return m_bound.compare_exchange_strong(none, self) || none == self;
    }
    void detach() { m_bound = std::thread::id(); }

private:
    mutable std::atomic<std::thread::id> m_bound;
#else
    bool runsOnCurrentThread() const { return true; }
    void detach() { }
#endif
};

} // namespace kelo::platform
