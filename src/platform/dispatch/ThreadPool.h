// The process-wide pool that runs every dispatch queue's work.
//
// Guarantees
// - One pool per process, created on first use and never destroyed: its threads live
//   until the process exits, so work still queued at exit is neither run nor destroyed.
// - `post` runs the handler once on one pool thread; handlers posted from one thread may
//   run concurrently and in any order. `postAfter` runs it once `delay` has passed, never
//   earlier (a negative, zero or NaN delay means now).
// - The pool has a fixed number of threads (at least four, twice the number of cores),
//   whatever the number of queues.
#pragma once

#include "platform/dispatch/DispatchQueue.h"

#include <asio/thread_pool.hpp>

#include <chrono>
#include <cstddef>

namespace kelo::platform {

class ThreadPool {
public:
    static ThreadPool& shared();

    void post(Block);
    void postAfter(std::chrono::duration<double> delay, Block);
    std::size_t threadCount() const { return m_threadCount; }

private:
    explicit ThreadPool(std::size_t threadCount);

    std::size_t m_threadCount;
    asio::thread_pool m_pool;
};

} // namespace kelo::platform
