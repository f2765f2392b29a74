#pragma once

// Hands a worker's component operations to the UI thread, which owns every widget. The calling
// thread waits until the operation has run, so operations take effect whole and in order. An
// operation of a stopped thread is refused (ThreadStopped is thrown and nothing runs), also while
// it waits, so the UI thread may join a stopped worker without a deadlock.

#include <functional>
#include <optional>
#include <type_traits>

namespace platform {

class StopToken;

bool IsUiThread();

// Runs `op` on the UI thread (at once when called there). Throws ThreadStopped when the calling
// thread's stop was requested before `op` ran.
void DispatchToUi(const std::function<void()>& op);

// Hands `op` to the UI thread and returns without waiting (runs it at once on the UI thread). It
// runs in order with the calling thread's other operations, awaited or not, and not at all once
// the thread's stop was requested. Throws ThreadStopped when that was requested before the call.
// Waits only while a long run of posted operations is still ahead of the UI thread. Exceptions of
// `op` are dropped: post only operations whose outcome the caller does not need.
void PostToUi(std::function<void()> op);

// UI thread only: runs at once, in their order, the operations that the threads answering to
// `token` have handed over and that have not run yet. A stop calls it just before it refuses the
// thread's operations: what a worker handed over before the stop (a row it collected, the text it
// showed) takes effect, and nothing it hands over later does.
void RunQueuedCallsOf(const StopToken& token);

template <typename Op> auto RunOnUiThread(Op&& op) -> std::invoke_result_t<Op&>
{
    using Result = std::invoke_result_t<Op&>;
    if constexpr (std::is_void_v<Result>) {
        DispatchToUi(op);
    } else {
        std::optional<Result> result;
        DispatchToUi([&] { result.emplace(op()); });
        return std::move(*result);
    }
}

} // namespace platform
