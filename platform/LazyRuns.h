#pragma once

// A rewrite of Perl-syntax patterns, compiled with "." matching every byte, that finds the same
// matches with less work.

#include <string>
#include <string_view>

namespace platform {

// The pattern with each lazy ".*?" that one literal character must follow, as in "(.*?)</td>",
// written as a run that jumps from one place of that character to the next: the places where the
// lazy repeat could end and the rest still match, in the order the lazy repeat tries them, so the
// matches and their groups are the same. The pattern as it is when it holds anything that this
// rewrite does not read (options set inside the pattern, "(?" groups, verbs, quoting).
//
// The rewritten run calls callout number kLazyRunCallout at each step to a later place of its
// character, and when its first stretch runs to the end of the text: the engine's match limit does
// not count the bytes it runs over, so the caller counts them there, by the distance between two
// callouts.
std::string WithSkippingLazyRuns(std::string_view pattern);

constexpr int kLazyRunCallout = 255;

} // namespace platform
