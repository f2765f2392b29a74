#include "UiDispatcher.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

#include <QCoreApplication>
#include <QEvent>
#include <QThread>
#include <QTimer>

#include "StopToken.h"

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

// How long a waiting side spins before it sleeps. A worker's next operation, or the UI thread's
// answer, mostly follows within microseconds; a sleep and its wake-up would cost some tens of
// microseconds each time, several times the operation itself.
constexpr std::chrono::microseconds kSpin{50};

inline void Pause()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
}

// Spins until `ready()` holds or the spin time is over; true when it holds.
template <typename Ready> bool SpinFor(Ready ready, std::chrono::microseconds time = kSpin)
{
    const auto end = Clock::now() + time;
    do {
        for (int i = 0; i < 64; ++i) {
            if (ready())
                return true;
            Pause();
        }
    } while (Clock::now() < end);
    return ready();
}

struct PendingCall
{
    enum State
    {
        Pending,
        Running,
        Done,
        Refused
    };

    std::mutex mutex;
    std::condition_variable changed;
    std::atomic<int> state{Pending};
    std::function<void()> op;
    StopToken token;
    std::exception_ptr error;

    // The operation runs without the lock held, so that one which runs an event loop of its own
    // cannot block a stop that arrives meanwhile.
    void runOnUiThread()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (state.load(std::memory_order_relaxed) != Pending)
                return;
            if (token.stopRequested()) {
                state.store(Refused, std::memory_order_release);
                changed.notify_all();
                return;
            }
            state.store(Running, std::memory_order_relaxed);
        }
        try {
            op();
        } catch (...) {
            error = std::current_exception();
        }
        std::lock_guard<std::mutex> lock(mutex);
        state.store(Done, std::memory_order_release);
        changed.notify_all();
    }

    // A stop refuses a call that has not started; one that runs is finished.
    void refuse()
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (state.load(std::memory_order_relaxed) == Pending) {
            state.store(Refused, std::memory_order_release);
            changed.notify_all();
        }
    }

    bool settled() const
    {
        const int now = state.load(std::memory_order_acquire);
        return now == Done || now == Refused;
    }
};

// The calls waiting for the UI thread. The UI thread drains them in passes of at most one frame's
// budget: after each call it waits, within the budget, for the worker's next one. So a
// collection's operations (row inserts and cell writes, page reads between them) run many to a
// pass and the window repaints once a pass; a repaint after every operation would cost the worker
// a repaint's time per cell. Input and painting wait no longer than one budget.
class CallQueue
{
public:
    void wakeOn(QThread* uiThread) { m_waker.moveToThread(uiThread); }

    // Waits while the queue is full (a worker far ahead of the UI thread), unless `token` is
    // stopped, which throws ThreadStopped.
    void enqueue(std::shared_ptr<PendingCall> call, const StopToken& token)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_calls.size() >= kMaxQueued) {
            lock.unlock();
            StopCallback wake(token, [this] {
                std::lock_guard<std::mutex> guard(m_mutex);
                m_drained.notify_all();
            });
            lock.lock();
            m_drained.wait(lock, [&] { return m_calls.size() < kMaxQueued || token.stopRequested(); });
            const bool stopped = token.stopRequested();
            if (!stopped)
                push(std::move(call));
            lock.unlock(); // before `wake` goes: its callback takes the same lock
            if (stopped)
                throw ThreadStopped{};
            return;
        }
        push(std::move(call));
    }

private:
    static constexpr std::chrono::milliseconds kPassBudget{8};
    static constexpr std::size_t kMaxQueued = 4096;

    void push(std::shared_ptr<PendingCall> call) // with m_mutex held
    {
        m_calls.push_back(std::move(call));
        m_count.fetch_add(1, std::memory_order_release);
        if (!m_drainPosted) {
            m_drainPosted = true;
            postDrain();
        }
        m_arrived.notify_one();
    }
    // The UI thread spins longer than a worker: a worker's next operation often follows a page
    // read on the local network, and a wake-up per read would double the read's cost.
    static constexpr std::chrono::microseconds kFollowSpin{500};

    // A pass starts from a zero-time timer rather than a posted event: the event loop handles
    // timers after the posted events, painting among them, so the window gets its turn between
    // two passes however quickly the worker's next call follows.
    //
    // The posted event only wakes the UI thread: it carries nothing, and the UI thread looks at it
    // only once it holds m_mutex, which the poster held while posting. Qt's own queue is guarded
    // by locks that ThreadSanitizer cannot see, so anything the worker built and handed over
    // through it (a queued functor) would be reported as a race; through m_mutex it is not.
    void postDrain() // with m_mutex held
    {
        QCoreApplication::postEvent(&m_waker, new QEvent(m_wakeType));
    }

    // Holds nothing of its own: a worker may have made it, and the UI thread reaches the queue
    // through the pointer published once the queue was made.
    class Waker : public QObject
    {
    protected:
        bool event(QEvent* event) override;
    };

    bool isWake(const QEvent* event)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return event->type() == m_wakeType;
    }

    void drain()
    {
        const auto deadline = Clock::now() + kPassBudget;
        for (;;) {
            SpinFor([this] { return m_count.load(std::memory_order_acquire) > 0; }, kFollowSpin);
            std::shared_ptr<PendingCall> call;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_arrived.wait_until(lock, deadline, [this] { return !m_calls.empty(); });
                if (m_calls.empty()) {
                    m_drainPosted = false;
                    return;
                }
                call = std::move(m_calls.front());
                m_calls.pop_front();
                m_count.fetch_sub(1, std::memory_order_relaxed);
                if (m_calls.size() + 1 == kMaxQueued)
                    m_drained.notify_all();
            }
            call->runOnUiThread();
            if (Clock::now() >= deadline) {
                std::lock_guard<std::mutex> lock(m_mutex);
                if (m_calls.empty())
                    m_drainPosted = false;
                else
                    postDrain(); // the rest after the window has had its turn
                return;
            }
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_arrived;
    std::condition_variable m_drained;
    std::deque<std::shared_ptr<PendingCall>> m_calls;
    std::atomic<std::size_t> m_count{0};
    bool m_drainPosted = false;
    const QEvent::Type m_wakeType = static_cast<QEvent::Type>(QEvent::registerEventType());
    Waker m_waker; // moved to the UI thread when the queue is made
};

std::atomic<CallQueue*> g_madeQueue{nullptr};

CallQueue& Calls()
{
    // Never destroyed: a stopped worker's call may still be queued. Made on first use, by a worker
    // or the UI thread, and then run by the UI thread.
    static CallQueue* queue = [] {
        auto* made = new CallQueue;
        made->wakeOn(QCoreApplication::instance()->thread());
        g_madeQueue.store(made, std::memory_order_release);
        return made;
    }();
    return *queue;
}

bool CallQueue::Waker::event(QEvent* event)
{
    // Null while the queue is being made (the move to the UI thread sends an event at once).
    CallQueue* queue = g_madeQueue.load(std::memory_order_acquire);
    if (!queue || !queue->isWake(event))
        return QObject::event(event);
    QTimer::singleShot(0, QCoreApplication::instance(), [queue] { queue->drain(); });
    return true;
}

} // namespace

bool IsUiThread()
{
    const QCoreApplication* app = QCoreApplication::instance();
    return !app || QThread::currentThread() == app->thread();
}

namespace {

// Runs `op` at once on the UI thread (and gives null), or queues it there on behalf of the calling
// thread. The queue keeps its own reference: the call may run after its thread stopped waiting.
std::shared_ptr<PendingCall> Submit(std::function<void()> op)
{
    if (IsUiThread()) {
        op();
        return nullptr;
    }
    const StopToken token = CurrentStopToken();
    if (token.stopRequested())
        throw ThreadStopped{};
    auto call = std::make_shared<PendingCall>();
    call->op = std::move(op);
    call->token = token;
    Calls().enqueue(call, token);
    return call;
}

} // namespace

void DispatchToUi(const std::function<void()>& op)
{
    const std::shared_ptr<PendingCall> call = Submit(op);
    if (!call)
        return;
    if (!SpinFor([&] { return call->settled(); })) {
        StopCallback wake(call->token, [call] { call->refuse(); });
        std::unique_lock<std::mutex> lock(call->mutex);
        call->changed.wait(lock, [&] { return call->settled(); });
    }
    if (call->state.load(std::memory_order_acquire) == PendingCall::Refused)
        throw ThreadStopped{};
    if (call->error)
        std::rethrow_exception(call->error);
}

void PostToUi(std::function<void()> op)
{
    Submit(std::move(op));
}

} // namespace platform
