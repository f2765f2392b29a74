/*
 * Writes the member's name to stderr, then aborts, so no destructors or exit handlers run.
 */
#include "UiThreadCheck.h"

#include <cstdio>
#include <cstdlib>

namespace platform {

void FailOffUiThread(const char* member)
{
    std::fprintf(stderr, "%s must run on the UI thread; it was called from another thread\n", member);
    std::fflush(stderr);
    std::abort();
}

} // namespace platform
