/*
 * Keeps a chain of open queue scopes for each thread, innermost first, and searches it outwards.
 * Scopes must close in the reverse order of opening, since each destructor restores its outer one.
 */
#include "platform/dispatch/RunningQueue.h"

namespace kelo::platform {

namespace {
thread_local const RunningScope* t_innermost = nullptr;
} // namespace

RunningScope::RunningScope(const DispatchQueue* queue)
    : m_queue(queue)
    , m_outer(t_innermost)
{
    t_innermost = this;
}

RunningScope::~RunningScope()
{
    t_innermost = m_outer;
}

bool RunningScope::isRunning(const DispatchQueue* queue)
{
    for (const RunningScope* scope = t_innermost; scope; scope = scope->m_outer) {
        if (scope->m_queue == queue)
            return true;
    }
    return false;
}

} // namespace kelo::platform
