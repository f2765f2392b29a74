#pragma once

// A name server that never answers, for the host names under kSilentDomain: this test program's
// own getaddrinfo takes the place of the C library's for every caller in the process (libcurl's
// lookup thread included), blocks for ever on those names and hands every other name on.

#include <chrono>

namespace testsupport {

constexpr const char* kSilentDomain = "never-answers.test";

// Waits until `count` lookups of a silent name have begun in the whole process.
bool WaitForSilentLookups(int count, std::chrono::milliseconds limit = std::chrono::seconds(5));

int SilentLookupsBegun();

} // namespace testsupport
