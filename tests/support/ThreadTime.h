#pragma once

// The processor time the calling thread spends on a piece of work. Unlike the wall clock it does
// not grow while tests running alongside hold the processor, so a bound on it holds on a busy
// machine too.

#include <chrono>
#include <ctime>

namespace testsupport {

// The processor time the calling thread has used so far.
inline std::chrono::nanoseconds ThreadTimeNow()
{
    timespec at{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &at);
    return std::chrono::seconds(at.tv_sec) + std::chrono::nanoseconds(at.tv_nsec);
}

template <typename Work> std::chrono::nanoseconds ThreadTimeOf(Work&& work)
{
    const auto started = ThreadTimeNow();
    work();
    return ThreadTimeNow() - started;
}

} // namespace testsupport
