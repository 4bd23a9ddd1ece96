// The script's timers (setTimeout, setInterval), on the runtime's thread.
//
// Guarantees
// - A timer calls its callback on the runtime's thread, no earlier than its delay after it
//   was added (and again every delay while it repeats), until it is cleared; a cleared
//   timer never calls back, also when cleared from inside a callback.
// - Timers due together run in the order they were added.
// - Clearing an unknown or finished timer does nothing. Destroying ScriptTimers cancels all.
#pragma once

#include "runtime/ScriptEngine.h"

#include <chrono>
#include <unordered_map>

namespace kelo::runtime {

class ScriptTimers {
public:
    explicit ScriptTimers(ScriptEngine&);
    ~ScriptTimers();
    ScriptTimers(const ScriptTimers&) = delete;
    ScriptTimers& operator=(const ScriptTimers&) = delete;

    int add(JSCValue* callback, std::chrono::duration<double, std::milli> delay, bool repeats);
    void clear(int id);

private:
    struct Timer {
        ValueRef callback;
        GSource* source;
        bool repeats;
    };
    bool fire(int id);

    ScriptEngine& m_engine;
    int m_lastId = 0;
    std::unordered_map<int, Timer> m_timers;
};

} // namespace kelo::runtime
