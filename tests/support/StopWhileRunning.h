#pragma once

// Runs a piece of work on a thread of its own, requests that thread's stop while the work runs,
// and tells how the work ended.

#include <chrono>
#include <future>
#include <thread>

#include "platform/StopToken.h"

namespace testsupport {

struct StopOutcome
{
    bool ended = false;                              // within the limit
    bool threw = false;                              // with ThreadStopped
    std::chrono::steady_clock::duration afterStop{}; // from the stop request to the end
};

template <typename Work>
StopOutcome StopWhileRunning(Work work, std::chrono::milliseconds runFor,
                             std::chrono::seconds limit = std::chrono::seconds(10))
{
    platform::StopSource stop;
    std::promise<std::chrono::steady_clock::time_point> ended;
    StopOutcome outcome;
    std::thread worker([&, token = stop.token()] {
        platform::CurrentStopTokenScope scope(token);
        try {
            work();
        } catch (const platform::ThreadStopped&) {
            outcome.threw = true;
        }
        ended.set_value(std::chrono::steady_clock::now());
    });
    std::this_thread::sleep_for(runFor);
    const auto stoppedAt = std::chrono::steady_clock::now();
    stop.requestStop();
    auto endedAt = ended.get_future();
    outcome.ended = endedAt.wait_for(limit) == std::future_status::ready;
    worker.join();
    if (outcome.ended)
        outcome.afterStop = endedAt.get() - stoppedAt;
    return outcome;
}

} // namespace testsupport
