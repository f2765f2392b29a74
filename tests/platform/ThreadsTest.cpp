#include "platform/Threads.h"

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>

#include "platform/StopToken.h"
#include "platform/UiDispatcher.h"
#include "support/Durations.h"
#include "support/PumpEvents.h"

using namespace std::chrono_literals;

using testsupport::PumpUntil;

TEST(UiDispatcher, RunsAWorkersOperationsOnTheUiThreadInOrder)
{
    const QThread* ui = QThread::currentThread();
    std::vector<int> order; // touched on the UI thread only
    std::atomic<bool> done{false};
    std::atomic<int> sum{0};
    bool allOnUi = true;
    std::thread worker([&] {
        for (int i = 0; i < 50; ++i) {
            const int twice = platform::RunOnUiThread([&] {
                allOnUi = allOnUi && QThread::currentThread() == ui;
                order.push_back(i);
                return 2 * i;
            });
            sum += twice;
        }
        done = true;
    });
    ASSERT_TRUE(PumpUntil([&] { return done.load(); }));
    worker.join();
    EXPECT_TRUE(allOnUi);
    ASSERT_EQ(order.size(), 50u);
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
    EXPECT_EQ(sum.load(), 2 * (49 * 50 / 2));
}

TEST(UiDispatcher, RefusesAStoppedThreadsOperationAndWakesItsWait)
{
    platform::StopSource stop;
    std::atomic<bool> waiting{false};
    std::atomic<bool> refused{false};
    bool ran = false;
    std::promise<void> ended;
    std::thread worker([&] {
        platform::CurrentStopTokenScope scope(stop.token());
        waiting = true;
        try {
            platform::RunOnUiThread([&] { ran = true; });
        } catch (const platform::ThreadStopped&) {
            refused = true;
        }
        ended.set_value();
    });
    // The UI thread does not pump: the operation stays queued while the worker waits for it.
    while (!waiting)
        std::this_thread::yield();
    std::this_thread::sleep_for(20ms);
    stop.requestStop();
    // Unwoken, the worker would wait for the UI thread for ever; the bound is far beyond any
    // delay a busy machine gives a woken thread.
    const bool woken = ended.get_future().wait_for(5s) == std::future_status::ready;
    EXPECT_TRUE(woken) << "the stop did not end the worker's wait";
    if (!woken)
        QCoreApplication::processEvents(); // lets the operation run, so that the worker can end
    // Joining from the UI thread must not deadlock.
    worker.join();
    EXPECT_TRUE(refused);
    QCoreApplication::processEvents(); // the queued operation now finds its thread stopped
    EXPECT_FALSE(ran);

    // Once stopped, a further operation is refused at once, without reaching the UI thread.
    std::thread late([&] {
        platform::CurrentStopTokenScope scope(stop.token());
        EXPECT_THROW(platform::RunOnUiThread([&] { ran = true; }), platform::ThreadStopped);
    });
    late.join();
    QCoreApplication::processEvents();
    EXPECT_FALSE(ran);
}

TEST(UiDispatcher, CarriesAnExceptionBackToTheWorker)
{
    std::atomic<bool> caught{false};
    std::thread worker([&] {
        try {
            platform::RunOnUiThread([] { throw std::runtime_error("bad"); });
        } catch (const std::runtime_error&) {
            caught = true;
        }
    });
    ASSERT_TRUE(PumpUntil([&] { return caught.load(); }));
    worker.join();
}

TEST(StopToken, CommitStoresOnlyBeforeTheStop)
{
    platform::StopSource stop;
    int value = 0;
    stop.token().commit([&] { value = 1; });
    stop.requestStop();
    EXPECT_THROW(stop.token().commit([&] { value = 2; }), platform::ThreadStopped);
    EXPECT_EQ(value, 1);

    int calls = 0;
    {
        platform::StopCallback late(stop.token(), [&] { ++calls; }); // already stopped: runs at once
    }
    platform::StopSource other;
    {
        platform::StopCallback onStop(other.token(), [&] { ++calls; });
        other.requestStop();
        other.requestStop();
    }
    EXPECT_EQ(calls, 2);
}

namespace {
std::atomic<int> g_runs{0};
std::atomic<bool> g_release{false};

void CountAndWaitForStop()
{
    ++g_runs;
    while (!g_release) {
        platform::ThrowIfStopped();
        std::this_thread::sleep_for(1ms);
    }
}
} // namespace

TEST(Threads, ForceEndStopsTheThreadAndKeepsItsHandle)
{
    g_runs = 0;
    int handle = 0;
    ASSERT_TRUE(platform::StartThread(&CountAndWaitForStop, handle));
    EXPECT_GT(handle, 0);
    EXPECT_TRUE(platform::IsThreadActive(handle));
    EXPECT_TRUE(platform::ForceEndThread(handle));
    EXPECT_FALSE(platform::IsThreadActive(handle));
    platform::JoinThread(handle);
    EXPECT_TRUE(platform::ForceEndThread(handle)); // ending an ended thread changes nothing
    EXPECT_FALSE(platform::ForceEndThread(0));
    const int runs = g_runs.load(); // 0 when the stop came before the thread began

    int second = 0;
    ASSERT_TRUE(platform::StartThread(&CountAndWaitForStop, second));
    EXPECT_GT(second, handle);
    while (g_runs.load() == runs)
        std::this_thread::yield();
    platform::EndAllThreads();
    EXPECT_FALSE(platform::IsThreadActive(second));

    // A thread stopped before it could begin (here the shared state is held meanwhile) does nothing.
    int third = 0;
    {
        const platform::SharedStateGuard held;
        ASSERT_TRUE(platform::StartThread(&CountAndWaitForStop, third));
        platform::ForceEndThread(third);
    }
    platform::JoinThread(third);
    EXPECT_EQ(g_runs.load(), runs + 1);
}

namespace {
std::vector<int> g_handedOver; // UI thread only
std::atomic<int> g_posted{0};
std::atomic<bool> g_refusedAfterStop{false};

void PostThenWaitForStop()
{
    for (int i = 0; i < 100; ++i) {
        platform::PostToUi([i] { g_handedOver.push_back(i); });
        ++g_posted;
    }
    while (!platform::CurrentStopToken().stopRequested())
        std::this_thread::sleep_for(1ms);
    try {
        platform::PostToUi([] { g_handedOver.push_back(-1); });
    } catch (const platform::ThreadStopped&) {
        g_refusedAfterStop = true;
    }
}
} // namespace

TEST(Threads, ForceEndFirstRunsWhatTheWorkerHandedOverAndRefusesWhatFollows)
{
    g_handedOver.clear();
    g_posted = 0;
    g_refusedAfterStop = false;
    int handle = 0;
    ASSERT_TRUE(platform::StartThread(&PostThenWaitForStop, handle));
    // The UI thread does not pump: all 100 wait in the queue when the stop comes.
    while (g_posted < 100)
        std::this_thread::yield();
    EXPECT_TRUE(g_handedOver.empty());
    EXPECT_TRUE(platform::ForceEndThread(handle));
    ASSERT_EQ(g_handedOver.size(), 100u);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(g_handedOver[static_cast<std::size_t>(i)], i);
    platform::JoinThread(handle);
    EXPECT_TRUE(g_refusedAfterStop);
    QCoreApplication::processEvents(); // anything still queued would run now
    EXPECT_EQ(g_handedOver.size(), 100u);
}

TEST(UiDispatcher, PostedOperationsKeepTheirOrderAndStopWithTheirThread)
{
    platform::StopSource stop;
    std::vector<int> order; // UI thread only
    std::atomic<bool> posted{false};
    std::thread worker([&] {
        platform::CurrentStopTokenScope scope(stop.token());
        for (int i = 0; i < 10000; ++i) {
            if (i % 100 == 99) // an awaited operation finds every earlier posted one done
                platform::RunOnUiThread([&] {
                    EXPECT_EQ(order.size(), static_cast<std::size_t>(i));
                    order.push_back(i);
                });
            else
                platform::PostToUi([&order, i] { order.push_back(i); });
        }
        posted = true;
    });
    ASSERT_TRUE(PumpUntil([&] { return posted.load() && order.size() == 10000; }));
    worker.join();
    for (int i = 0; i < 10000; ++i)
        ASSERT_EQ(order[static_cast<std::size_t>(i)], i);

    // A long run of posts is held back while the UI thread is busy; a stop ends the wait, and
    // nothing posted before the stop runs after it.
    order.clear();
    std::atomic<bool> ended{false};
    std::thread flood([&] {
        platform::CurrentStopTokenScope scope(stop.token());
        try {
            for (int i = 0;; ++i)
                platform::PostToUi([&order, i] { order.push_back(i); });
        } catch (const platform::ThreadStopped&) {
            ended = true;
        }
    });
    std::this_thread::sleep_for(50ms); // the UI thread does not pump: the queue fills up
    stop.requestStop();
    flood.join();
    EXPECT_TRUE(ended);
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_TRUE(order.empty());
}

namespace {

std::atomic<bool> g_waiting{false};
std::atomic<bool> g_waitEnds{false};
std::atomic<bool> g_touchedAfterWait{false};

// Waits, with the shared state let go, until told; then goes on as a collection does.
void WaitOutsideTheSharedState()
{
    {
        const platform::SharedStateReleased waiting;
        g_waiting = true;
        while (!g_waitEnds)
            std::this_thread::sleep_for(1ms);
    }
    platform::ThrowIfStopped();
    g_touchedAfterWait = true;
}

} // namespace

TEST(Threads, AThreadLetsGoOfTheSharedStateWhileItWaitsAndAStoppedOneNeverTakesItBack)
{
    for (const bool stopped : {true, false}) {
        SCOPED_TRACE(stopped ? "stopped while it waits" : "not stopped");
        g_waiting = g_waitEnds = g_touchedAfterWait = false;
        int handle = 0;
        ASSERT_TRUE(platform::StartThread(&WaitOutsideTheSharedState, handle));
        while (!g_waiting)
            std::this_thread::yield();
        if (stopped)
            platform::ForceEndThread(handle);
        {
            const auto asked = std::chrono::steady_clock::now();
            const platform::SharedStateGuard held; // at once: the thread waits outside it
            EXPECT_LT(testsupport::Milliseconds(std::chrono::steady_clock::now() - asked), 100.0);
            g_waitEnds = true;
            if (stopped)
                platform::JoinThread(handle); // it ends without the state, which is held here
            else
                std::this_thread::sleep_for(20ms); // it waits for the state to go on
            EXPECT_FALSE(g_touchedAfterWait);
        }
        ASSERT_TRUE(
            PumpUntil([handle] { return !platform::IsThreadActive(handle); })); // its last step waits for the UI
        platform::JoinThread(handle);
        EXPECT_EQ(g_touchedAfterWait.load(), !stopped);
    }
}
