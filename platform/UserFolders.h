#pragma once

// The user's own folders, as the XDG base-directory variables name them.

#include <string>

namespace platform {

// `variable` (such as "XDG_DATA_HOME") when it holds an absolute path, or else $HOME followed by
// `fallbackUnderHome` (such as "/.local/share"); empty when neither is an absolute path.
std::string UserFolder(const char* variable, const char* fallbackUnderHome);

} // namespace platform
