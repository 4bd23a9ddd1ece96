#include "platform/dispatch/ThreadPool.h"

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

#include <algorithm>
#include <chrono>
#include <thread>

namespace kelo::platform {

ThreadPool& ThreadPool::shared()
{
    // Never destroyed: queues may still post from other threads while the process exits.
    static ThreadPool* pool = new ThreadPool(std::max(4u, 2 * std::thread::hardware_concurrency()));
    return *pool;
}

ThreadPool::ThreadPool(std::size_t threadCount)
    : m_threadCount(threadCount)
    , m_pool(threadCount)
{
}

void ThreadPool::post(Block handler)
{
    asio::post(m_pool, [handler = std::move(handler)]() mutable noexcept { handler(); });
}

void ThreadPool::postAfter(std::chrono::duration<double> delay, Block handler)
{
    std::chrono::steady_clock::duration wait {};
    if (delay > delay.zero()) // false for NaN too
        // Rounded up, so that the deadline is never reached early.
        wait = std::chrono::ceil<std::chrono::steady_clock::duration>(delay);
    auto timer = std::make_shared<asio::steady_timer>(m_pool.get_executor(), wait);
    // The handler owns the timer until it has fired.
    timer->async_wait([timer, handler = std::move(handler)](const asio::error_code&) mutable noexcept {
        handler();
    });
}

} // namespace kelo::platform
