// Upper time limits on what should happen soon (a refusal ends the wait at once, closing the window
// ends it, the event thread never pauses long). They are set for a quiet machine; under the sanitizers
// on a loaded 2-core machine everything runs several times slower, so scripts/common.sh sets
// VELMORA_TEST_TIME_SCALE for that pass and every such limit stretches by it. Lower limits (nothing
// ends before its timer) never stretch: a timer that fires early is a fault whatever the load.
#pragma once

#include <QtGlobal>

namespace timelimits {

inline int scale()
{
    const int scale = qEnvironmentVariableIntValue("VELMORA_TEST_TIME_SCALE");
    return scale > 1 ? scale : 1;
}

// An upper limit of MS milliseconds, stretched for a slow run.
inline int within(int ms)
{
    return ms * scale();
}

} // namespace timelimits
