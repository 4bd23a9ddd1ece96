// A serial dispatch queue: one block at a time, in submission order, on the shared pool.
// The guarantees of every queue are stated in DispatchQueue.h; this file adds how a serial
// queue schedules its work.
//
// - A serial queue has no thread. While it has work, one pool thread at a time drains it;
//   after a batch of blocks it yields that thread to other queues and continues later.
// - `sync` on a queue that is idle runs the block at once on the calling thread, like
//   taking an uncontended lock: no thread hop. On a busy queue the caller waits its turn
//   behind the blocks submitted before it, and then runs its block on its own thread
//   while the queue runs nothing else.
// - `sync` from inside a block of this queue (also through nested `sync` calls onto other
//   queues) is a self-deadlock: reported with the label, then the process aborts.
#pragma once

#include "platform/dispatch/DispatchQueue.h"

#include <deque>
#include <memory>
#include <mutex>
#include <string>

namespace kelo::platform {

class SerialQueue final : public DispatchQueue, public std::enable_shared_from_this<SerialQueue> {
public:
    [[nodiscard]] static std::shared_ptr<SerialQueue> create(std::string label);

    const std::string& label() const override { return m_label; }
    void async(Block) override;
    void after(std::chrono::duration<double> delay, Block) override;

private:
    struct Waiter;
    struct Item {
        Block block;
        Waiter* waiter = nullptr; // a `sync` caller waiting for its turn, when set
    };

    explicit SerialQueue(std::string label);

    void syncInvoke(BlockRef) override;
    void drain();
    void handOff(std::unique_lock<std::mutex>&);
    void scheduleDrain();
    void failIfRunningOnThisThread() const;

    const std::string m_label;
    std::mutex m_mutex;
    std::deque<Item> m_items;
    bool m_owned = false; // a thread holds the right to run this queue's blocks
};

} // namespace kelo::platform
