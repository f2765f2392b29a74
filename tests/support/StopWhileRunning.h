#pragma once

// Runs a piece of work on a thread of its own, requests that thread's stop while the work runs,
// and tells how the work ended.

#include <chrono>
#include <ctime>
#include <future>
#include <pthread.h>
#include <thread>

#include "platform/StopToken.h"

namespace testsupport {

struct StopOutcome
{
    bool ended = false;                              // within the limit
    bool threw = false;                              // with ThreadStopped
    std::chrono::steady_clock::duration afterStop{}; // from the stop request to the end
    // The processor time the work's thread spent from the stop request to its end: unlike
    // afterStop it does not grow while other programs hold the processor.
    std::chrono::nanoseconds workAfterStop{};
};

namespace stopdetail {
inline std::chrono::nanoseconds ProcessorTime(clockid_t clock)
{
    timespec at{};
    clock_gettime(clock, &at);
    return std::chrono::seconds(at.tv_sec) + std::chrono::nanoseconds(at.tv_nsec);
}
} // namespace stopdetail

template <typename Work>
StopOutcome StopWhileRunning(Work work, std::chrono::milliseconds runFor,
                             std::chrono::seconds limit = std::chrono::seconds(10))
{
    struct End
    {
        std::chrono::steady_clock::time_point at;
        std::chrono::nanoseconds processorTime;
    };
    platform::StopSource stop;
    std::promise<clockid_t> started;
    std::promise<End> ended;
    StopOutcome outcome;
    std::thread worker([&, token = stop.token()] {
        clockid_t clock{};
        pthread_getcpuclockid(pthread_self(), &clock);
        started.set_value(clock);
        platform::CurrentStopTokenScope scope(token);
        try {
            work();
        } catch (const platform::ThreadStopped&) {
            outcome.threw = true;
        }
        ended.set_value({std::chrono::steady_clock::now(), stopdetail::ProcessorTime(clock)});
    });
    const clockid_t workClock = started.get_future().get();
    std::this_thread::sleep_for(runFor);
    const auto stoppedAt = std::chrono::steady_clock::now();
    const auto workAtStop = stopdetail::ProcessorTime(workClock);
    stop.requestStop();
    auto endedAt = ended.get_future();
    outcome.ended = endedAt.wait_for(limit) == std::future_status::ready;
    worker.join();
    if (outcome.ended) {
        const End end = endedAt.get();
        outcome.afterStop = end.at - stoppedAt;
        outcome.workAfterStop = end.processorTime - workAtStop;
    }
    return outcome;
}

} // namespace testsupport
