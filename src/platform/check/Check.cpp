/*
 * Prints the failed rule and flushes it before aborting, because an abort need not flush open
 * streams.
 */
#include "platform/check/Check.h"

#include <cstdio>
#include <cstdlib>

namespace kelo::platform {

void checkFailed(const char* file, int line, const char* rule, const char* condition) noexcept
{
    std::fprintf(stderr, "%s:%d: check failed: %s (%s)\n", file, line, rule, condition);
    std::fflush(stderr);
    std::abort();
}

} // namespace kelo::platform
