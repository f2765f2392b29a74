#include "Threads.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "StopToken.h"
#include "UiDispatcher.h"

namespace platform {

namespace {

struct WorkerRecord
{
    StopSource stop;
    std::shared_ptr<std::atomic<bool>> finished = std::make_shared<std::atomic<bool>>(false);
    std::thread thread;
};

// Only the UI thread starts, stops and joins threads, so the table needs no lock. Never destroyed:
// a stopped thread may still be ending its wait when the program ends.
std::map<int, WorkerRecord>& Workers()
{
    static auto* const workers = new std::map<int, WorkerRecord>;
    return *workers;
}

std::mutex& SharedState()
{
    static auto* const state = new std::mutex;
    return *state;
}

thread_local bool t_holdsSharedState = false;

int g_lastHandle = 0;

void Join(WorkerRecord& record)
{
    if (record.thread.joinable())
        record.thread.join();
}

} // namespace

bool StartThread(ThreadRoutine routine, int& handle)
{
    for (auto& entry : Workers()) {
        if (entry.second.finished->load())
            Join(entry.second);
    }
    WorkerRecord record;
    const StopToken token = record.stop.token();
    auto finished = record.finished;
    try {
        record.thread = std::thread([routine, token, finished] {
            CurrentStopTokenScope scope(token);
            SharedState().lock();
            t_holdsSharedState = true;
            try {
                ThrowIfStopped(); // stopped before it began: it does nothing at all
                routine();
                // The UI operations the thread handed over without waiting have all run once it
                // counts as ended: whoever sees it ended sees all that it wrote.
                DispatchToUi([] {});
            } catch (const ThreadStopped&) {
                // The collection was stopped: its work ends here with nothing half-written.
            }
            if (t_holdsSharedState) {
                t_holdsSharedState = false;
                SharedState().unlock();
            }
            finished->store(true);
        });
    } catch (const std::system_error&) {
        handle = 0;
        return false;
    }
    handle = ++g_lastHandle;
    Workers().emplace(handle, std::move(record));
    return true;
}

bool ForceEndThread(int handle)
{
    const auto it = Workers().find(handle);
    if (it == Workers().end())
        return false;
    // What the worker handed over to the UI thread before the stop takes effect first.
    RunQueuedCallsOf(it->second.stop.token());
    it->second.stop.requestStop();
    return true;
}

bool IsThreadActive(int handle)
{
    const auto it = Workers().find(handle);
    return it != Workers().end() && !it->second.finished->load() && !it->second.stop.stopRequested();
}

void JoinThread(int handle)
{
    const auto it = Workers().find(handle);
    if (it != Workers().end())
        Join(it->second);
}

void EndAllThreads()
{
    for (auto& entry : Workers())
        entry.second.stop.requestStop();
    const SharedStateGuard noneHoldsTheState;
    for (auto& entry : Workers()) {
        if (entry.second.finished->load())
            Join(entry.second);
        else if (entry.second.thread.joinable())
            entry.second.thread.detach();
    }
}

SharedStateGuard::SharedStateGuard()
{
    SharedState().lock();
}

SharedStateGuard::~SharedStateGuard()
{
    SharedState().unlock();
}

SharedStateReleased::SharedStateReleased()
    : m_released(t_holdsSharedState)
{
    if (m_released) {
        t_holdsSharedState = false;
        SharedState().unlock();
    }
}

SharedStateReleased::~SharedStateReleased()
{
    if (!m_released)
        return;
    const StopToken stop = CurrentStopToken();
    if (stop.stopRequested())
        return;
    SharedState().lock();
    // The stop may have come while the state was taken by another: then it is given up again.
    if (stop.stopRequested()) {
        SharedState().unlock();
        return;
    }
    t_holdsSharedState = true;
}

} // namespace platform
