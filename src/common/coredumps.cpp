/*
 * Makes both system calls even when the first fails.
 */
#include "coredumps.h"

#include <sys/prctl.h>
#include <sys/resource.h>

namespace common {

bool forbidCoreDumps()
{
    // With the hard limit also 0, an unprivileged process cannot raise it again.
    const rlimit none = {0, 0};
    const bool limited = ::setrlimit(RLIMIT_CORE, &none) == 0;
    const bool undumpable = ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0;
    return limited && undumpable;
}

} // namespace common
