#pragma once

#include "platform/Text.h"

namespace collect {

// The rank-statistics service's host (with an optional ":port"): VANTORIN_RANK_HOST.
platform::Text RankServiceHost();

// The link-resolving service's host (with an optional ":port"): VANTORIN_LINK_HOST.
platform::Text LinkServiceHost();

} // namespace collect
