// Debug checks of the rules the code relies on but the compiler cannot see: which thread
// or queue a member runs on, which object must already exist.
//
// Guarantees
// - In a Debug build (NDEBUG not defined; KELO_DCHECK_IS_ON is 1) `KELO_DCHECK(condition,
//   rule)` evaluates `condition` once; when it is false the process prints
//   "FILE:LINE: check failed: RULE (CONDITION)" on standard error and aborts.
// - In every other build (KELO_DCHECK_IS_ON is 0) the check costs nothing: `condition` is
//   compiled, so it stays correct code, but never evaluated and leaves no code behind.
// - `KELO_DCHECK_ON(where)` checks that the calling thread is where `where` runs its work
//   (anything with `runsOnCurrentThread()`: a dispatch queue, a run loop, the script
//   runtime's thread, a ThreadChecker) and names `where` in the rule.
// - A condition must have no effect the program relies on: release builds skip it.
#pragma once

#if defined(NDEBUG)
#define KELO_DCHECK_IS_ON 0
#else
#define KELO_DCHECK_IS_ON 1
#endif

namespace kelo::platform {

[[noreturn]] void checkFailed(const char* file, int line, const char* rule, const char* condition) noexcept;

} // namespace kelo::platform

#if KELO_DCHECK_IS_ON
#define KELO_DCHECK(condition, rule)                                                         \
    do {                                                                                      \
        if (!static_cast<bool>(condition))                                                    \
            ::kelo::platform::checkFailed(__FILE__, __LINE__, rule, #condition);              \
    } while (false)
#else
#define KELO_DCHECK(condition, rule)                                                         \
    do {                                                                                      \
        if constexpr (false)                                                                  \
            static_cast<void>(static_cast<bool>(condition));                                  \
    } while (false)
#endif

#define KELO_DCHECK_ON(where) KELO_DCHECK((where).runsOnCurrentThread(), "only on " #where "'s thread")
