#include "Threads.h"

#include <atomic>
#include <map>
#include <memory>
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

// Only the UI thread starts, stops and joins threads, so the table needs no lock.
std::map<int, WorkerRecord>& Workers()
{
    static std::map<int, WorkerRecord> workers;
    return workers;
}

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
        if (entry.second.stop.stopRequested() || entry.second.finished->load())
            Join(entry.second);
    }
    WorkerRecord record;
    const StopToken token = record.stop.token();
    auto finished = record.finished;
    try {
        record.thread = std::thread([routine, token, finished] {
            CurrentStopTokenScope scope(token);
            try {
                routine();
                // The UI operations the thread handed over without waiting have all run once it
                // counts as ended: whoever sees it ended sees all that it wrote.
                DispatchToUi([] {});
            } catch (const ThreadStopped&) {
                // The collection was stopped: its work ends here with nothing half-written.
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
    for (auto& entry : Workers())
        Join(entry.second);
}

} // namespace platform
