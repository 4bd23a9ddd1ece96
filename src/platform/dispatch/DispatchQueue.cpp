#include "platform/dispatch/DispatchQueue.h"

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
    void async(Block block) override { ThreadPool::shared().post(std::move(block)); }
    void after(double seconds, Block block) override
    {
        ThreadPool::shared().postAfter(seconds, std::move(block));
    }

private:
    // A concurrent queue never makes a caller wait its turn: the block runs right here.
    void syncInvoke(BlockRef block) override { block(); }

    std::string m_label;
};

} // namespace

std::shared_ptr<DispatchQueue> DispatchQueue::global(QualityOfService qos)
{
    static const std::array<std::shared_ptr<DispatchQueue>, 5> queues = {
        std::make_shared<GlobalQueue>("global.user-interactive"),
        std::make_shared<GlobalQueue>("global.user-initiated"),
        std::make_shared<GlobalQueue>("global.default"),
        std::make_shared<GlobalQueue>("global.utility"),
        std::make_shared<GlobalQueue>("global.background"),
    };
    return queues.at(static_cast<std::size_t>(qos));
}

} // namespace kelo::platform
