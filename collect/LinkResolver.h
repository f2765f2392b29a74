#pragma once

// Result links: the search engine's redirect link of a listing row, turned into its target by the
// link-resolving service. Runs on the collection worker, one call at a time.

#include <string_view>

#include "platform/Text.h"

namespace collect {

// The target in the service's reply: after the first "<br />301", the bytes between the next
// "http://" and the "<br />" after it.
extern const std::string_view LinkPatternText;

// Every byte outside the unreserved characters (ASCII letters and digits, "-", ".", "_", "~") as
// "%" and two upper-case hex digits; a double-byte character becomes two escapes.
platform::Text PercentEncode(const platform::Text& text);

// "http://" + the target that the service names for `link`, or a copy of `link` when the service
// cannot be read, its reply is not clean UTF-8 or holds a character GBK lacks, or names no target.
// One request per call; nothing but the compiled pattern is kept between calls. A stop of the
// calling thread ends the request and throws platform::ThreadStopped.
platform::Text ResolveResultLink(const platform::Text& link);

} // namespace collect
