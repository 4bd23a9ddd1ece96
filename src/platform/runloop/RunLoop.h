// Run loops: the process's main run loop (the GLib default main context, run on the main
// thread), and run loops of other threads that need one of their own.
//
// Guarantees
// - The main thread is the thread the process started on. Everything attached to the
//   main run loop (posted blocks, timers, file-descriptor sources) runs there, one at a
//   time, never concurrently with each other. While a GTK window is up, GTK runs this same
//   loop, so all of it keeps running while the user interface tracks input.
// - `post` may be called from any thread; posted blocks run in the order they were
//   posted. A block holds what it captures until it has run.
// - `run` must be called on the loop's own thread; it returns after `stop`, which may be
//   called from any thread (also before `run`: then `run` returns at once). Attached work
//   keeps its place across runs.
// - A run loop of another thread is made on that thread by `createForCurrentThread`: it
//   gets a new GLib main context, which becomes the thread-default context of that thread
//   until the loop is destroyed there, so GLib sources that the thread creates attach to it.
// - `runsOnCurrentThread` answers, on any thread, whether the caller is the loop's own
//   thread (the main thread for the main loop): what a member bound to a loop checks.
#pragma once

#include "platform/dispatch/DispatchQueue.h"

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

using GMainContext = struct _GMainContext;

namespace kelo::platform {

class RunLoop {
public:
    static RunLoop& main();
    static bool isMainThread();
    bool runsOnCurrentThread() const;
    [[nodiscard]] static std::unique_ptr<RunLoop> createForCurrentThread();
    ~RunLoop();

    void run();
    void stop();
    void post(Block);
    // Runs the main run loop until `finished` answers true (asked after every event it
    // handles, and at least every 10 ms) or `timeout` has passed; answers `finished()`. It adds
    // no source of its own, so the loop's sources keep their priorities. Main thread, main loop only:
    // for programs and tests that wait for work done elsewhere.
    bool runUntil(const std::function<bool()>& finished, std::chrono::duration<double> timeout);

    RunLoop(const RunLoop&) = delete;
    RunLoop& operator=(const RunLoop&) = delete;

private:
    explicit RunLoop(GMainContext*);
    static int runPosted(void* self);

    GMainContext* const m_context; // null: the default (main) context
    const std::thread::id m_thread; // of a loop of another thread

    std::mutex m_mutex;
    std::deque<Block> m_posted;
    bool m_postScheduled = false;
    std::atomic<bool> m_stopRequested = false;
};

} // namespace kelo::platform
