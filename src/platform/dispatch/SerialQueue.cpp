#include "platform/dispatch/SerialQueue.h"

#include "platform/dispatch/RunningQueue.h"
#include "platform/dispatch/ThreadPool.h"

#include <cstdio>
#include <cstdlib>
#include <semaphore>

namespace kelo::platform {

namespace {

// Blocks a drainer runs before it gives its pool thread to other queues.
constexpr int drainBatch = 64;

} // namespace

struct SerialQueue::Waiter {
    std::binary_semaphore granted { 0 };
};

std::shared_ptr<SerialQueue> SerialQueue::create(std::string label)
{
    return std::shared_ptr<SerialQueue>(new SerialQueue(std::move(label)));
}

SerialQueue::SerialQueue(std::string label)
    : m_label(std::move(label))
{
}

void SerialQueue::async(Block block)
{
    {
        std::lock_guard lock(m_mutex);
        m_items.push_back(Item { std::move(block) });
        if (m_owned)
            return;
        m_owned = true;
    }
    scheduleDrain();
}

void SerialQueue::after(std::chrono::duration<double> delay, Block block)
{
    ThreadPool::shared().postAfter(delay, [self = shared_from_this(), block = std::move(block)]() mutable {
        self->async(std::move(block));
    });
}

void SerialQueue::syncInvoke(BlockRef block)
{
    failIfRunningOnThisThread();
    std::unique_lock lock(m_mutex);
    if (m_owned) {
        // Busy: wait behind the blocks submitted before us until a drainer hands us the queue.
        Waiter waiter;
        m_items.push_back(Item { {}, &waiter });
        lock.unlock();
        waiter.granted.acquire();
        lock.lock();
    } else {
        m_owned = true;
    }
    lock.unlock();
    {
        RunningScope running(this);
        block();
    }
    lock.lock();
    handOff(lock);
}

void SerialQueue::scheduleDrain()
{
    ThreadPool::shared().post([self = shared_from_this()] { self->drain(); });
}

void SerialQueue::drain()
{
    RunningScope running(this);
    std::unique_lock lock(m_mutex);
    for (int ran = 0; ran < drainBatch && !m_items.empty() && !m_items.front().waiter; ++ran) {
        Block block = std::move(m_items.front().block);
        m_items.pop_front();
        lock.unlock();
        block();
        block = nullptr; // release what it captured before taking the lock again
        lock.lock();
    }
    handOff(lock);
}

// Called by the thread that holds the queue, with the lock held, when it stops running
// blocks: the queue goes idle, or to the `sync` caller next in line, or to a new drainer.
void SerialQueue::handOff(std::unique_lock<std::mutex>& lock)
{
    if (m_items.empty()) {
        m_owned = false;
        return;
    }
    if (Waiter* waiter = m_items.front().waiter) {
        m_items.pop_front();
        lock.unlock();
        waiter->granted.release();
        return;
    }
    lock.unlock();
    scheduleDrain();
}

void SerialQueue::failIfRunningOnThisThread() const
{
    if (runsOnCurrentThread()) {
        std::fprintf(stderr, "dispatch: sync onto serial queue \"%s\" from a block running on it would deadlock\n",
            m_label.c_str());
        std::abort();
    }
}

} // namespace kelo::platform
