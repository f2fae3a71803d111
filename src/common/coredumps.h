// Keeps the process's memory out of core files while it may hold a password.
#pragma once

namespace common {

// No core file from now on (a core size limit of 0), and the process is no longer dumpable, so
// other processes of the same user cannot read its memory either. True when both took effect.
bool forbidCoreDumps();

} // namespace common
