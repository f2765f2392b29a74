#pragma once

// Runs a piece of work on a thread of its own, requests that thread's stop while the work runs,
// and tells how the work ended.

#include <chrono>
#include <ctime>
#include <future>
#include <pthread.h>
#include <thread>

#include "platform/StopToken.h"
#include "support/Durations.h"

namespace testsupport {

struct StopOutcome
{
    bool ended = false; // within the limit
    bool threw = false; // with ThreadStopped
    // From the stop request to the end: the wall clock, and the processor time the working thread
    // spent meanwhile. Only the latter is the work's own: on a busy machine the wall clock also
    // counts the time other programs held the processor.
    std::chrono::steady_clock::duration afterStop{};
    std::chrono::nanoseconds processorAfterStop{};
};

namespace detail {
inline std::chrono::nanoseconds ProcessorTime(clockid_t clock)
{
    timespec at{};
    if (clock_gettime(clock, &at) != 0)
        return std::chrono::nanoseconds::min();
    return std::chrono::seconds(at.tv_sec) + std::chrono::nanoseconds(at.tv_nsec);
}
} // namespace detail

template <typename Work>
StopOutcome StopWhileRunning(Work work, std::chrono::milliseconds runFor,
                             std::chrono::seconds limit = std::chrono::seconds(10))
{
    platform::StopSource stop;
    struct End
    {
        std::chrono::steady_clock::time_point at;
        std::chrono::nanoseconds processor;
    };
    std::promise<End> ended;
    StopOutcome outcome;
    std::thread worker([&, token = stop.token()] {
        platform::CurrentStopTokenScope scope(token);
        try {
            work();
        } catch (const platform::ThreadStopped&) {
            outcome.threw = true;
        }
        ended.set_value({std::chrono::steady_clock::now(), detail::ProcessorTime(CLOCK_THREAD_CPUTIME_ID)});
    });
    clockid_t workerClock{};
    const bool haveClock = pthread_getcpuclockid(worker.native_handle(), &workerClock) == 0;
    std::this_thread::sleep_for(runFor);
    const auto stoppedAt = std::chrono::steady_clock::now();
    const auto processorAtStop = haveClock ? detail::ProcessorTime(workerClock) : std::chrono::nanoseconds::min();
    stop.requestStop();
    auto endedAt = ended.get_future();
    outcome.ended = endedAt.wait_for(limit) == std::future_status::ready;
    worker.join();
    if (outcome.ended) {
        const End end = endedAt.get();
        outcome.afterStop = end.at - stoppedAt;
        // A clock that could not be read (the thread had ended before the stop) tells nothing.
        outcome.processorAfterStop = processorAtStop == std::chrono::nanoseconds::min()
                                         ? std::chrono::nanoseconds::max()
                                         : end.processor - processorAtStop;
    }
    return outcome;
}

} // namespace testsupport
