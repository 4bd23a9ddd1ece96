/*
 * Implements the global queues as labels over one shared thread pool. Asynchronous and delayed
 * blocks are wrapped before posting, so that each opens a running scope on the thread that runs
 * it, while synchronous ones open it on the caller's own. That scope is what the thread check
 * looks up.
 */
#include "platform/dispatch/DispatchQueue.h"

#include "platform/dispatch/RunningQueue.h"
#include "platform/dispatch/ThreadPool.h"

#include <array>

namespace kelo::platform {

namespace {

class GlobalQueue final : public DispatchQueue {
public:
    explicit GlobalQueue(std::string label)
        : m_label(std::move(label))
    {
    }

    const std::string& label() const override { return m_label; }
    void async(Block block) override { ThreadPool::shared().post(running(std::move(block))); }
    void after(std::chrono::duration<double> delay, Block block) override
    {
        ThreadPool::shared().postAfter(delay, running(std::move(block)));
    }

private:
    // A concurrent queue never makes a caller wait its turn: the block runs right here.
    void syncInvoke(BlockRef block) override
    {
        RunningScope running(this);
        block();
    }

    // The block, run inside a scope that tells it runs on this queue.
    Block running(Block block) const
    {
        // The wrapper holds a plain pointer to the queue, so the queue must outlive it; the static
        // array in `global` owns these queues.
        return [this, block = std::move(block)]() mutable {
            RunningScope running(this);
            block();
        };
    }

    std::string m_label;
};

} // namespace

bool DispatchQueue::runsOnCurrentThread() const
{
    return RunningScope::isRunning(this);
}

std::shared_ptr<DispatchQueue> DispatchQueue::global(QualityOfService qos)
{
    static const std::array<std::shared_ptr<DispatchQueue>, 5> queues = {
        std::make_shared<GlobalQueue>("global.user-interactive"),
        std::make_shared<GlobalQueue>("global.user-initiated"),
        std::make_shared<GlobalQueue>("global.default"),
        std::make_shared<GlobalQueue>("global.utility"),
        std::make_shared<GlobalQueue>("global.background"),
    };
    // The enum's values index the array, so both must keep the same order: Default is 2 and gives
    // "global.default".
    return queues.at(static_cast<std::size_t>(qos));
}

} // namespace kelo::platform
