/*
 * Reads each service's host from the environment on every call, with a built-in fallback.
 */
#include "ServiceHosts.h"

#include <cstdlib>

namespace collect {

namespace {

platform::Text HostSetting(const char* name, const char* fallback)
{
    const char* value = std::getenv(name);
    // getenv gives null for an unset variable; an empty one takes the fallback too.
    return value && *value ? value : fallback;
}

} // namespace

platform::Text RankServiceHost()
{
    return HostSetting("VANTORIN_RANK_HOST", "rank.example.com");
}

platform::Text LinkServiceHost()
{
    return HostSetting("VANTORIN_LINK_HOST", "link.example.com");
}

} // namespace collect
