// One-shot timers on the main run loop.
//
// Guarantees
// - A scheduled timer fires once, on the main thread, no earlier than its interval after
//   it was scheduled, unless it was invalidated first.
// - It holds its block, and so what the block captured (its target), until it has fired
//   or been invalidated; the run loop holds the timer meanwhile, so dropping the last
//   `Timer` handle neither cancels it nor releases the target early.
// - `invalidate` may be called from any thread; invalidating twice, or after the timer
//   fired, does nothing. See MainContextSource.h for a fire already in progress on the
//   main thread while another thread invalidates.
#pragma once

#include "platform/dispatch/DispatchQueue.h"

#include <chrono>
#include <memory>

namespace kelo::platform {

class MainContextSource;

class Timer {
public:
    // Creates the timer and adds it to the main run loop; any thread.
    static std::shared_ptr<Timer> scheduleOnMainRunLoop(std::chrono::duration<double> interval, Block fire);

    void invalidate();
    bool isValid() const;

private:
    explicit Timer(std::shared_ptr<MainContextSource>);
    std::shared_ptr<MainContextSource> m_source;
};

} // namespace kelo::platform
