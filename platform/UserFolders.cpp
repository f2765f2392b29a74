/*
 * Picks a folder path from the environment; a relative or empty value counts as unset, since a
 * leading slash is required.
 */
#include "UserFolders.h"

#include <cstdlib>

namespace platform {

std::string UserFolder(const char* variable, const char* fallbackUnderHome)
{
    const char* chosen = std::getenv(variable);
    if (chosen && chosen[0] == '/')
        return chosen;
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/')
        return std::string(home) + fallbackUnderHome;
    return {};
}

} // namespace platform
