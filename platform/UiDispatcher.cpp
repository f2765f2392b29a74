#include "UiDispatcher.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <iterator>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QEvent>
#include <QThread>
#include <QTimer>

#include "StopToken.h"

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

// How long a worker waiting for an awaited operation spins before it sleeps. The UI thread's
// answer mostly follows within microseconds; a sleep and its wake-up would cost some tens of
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
template <typename Ready> bool SpinFor(Ready ready)
{
    const auto end = Clock::now() + kSpin;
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

// A call in the queue: an awaited one, whose caller waits on it, or a posted one, which nobody
// waits for and so needs no state of its own beyond its operation and its thread's token.
struct QueuedCall
{
    std::shared_ptr<PendingCall> awaited;
    std::function<void()> posted;
    StopToken token;

    void run()
    {
        if (awaited) {
            awaited->runOnUiThread();
            return;
        }
        if (token.stopRequested())
            return;
        try {
            posted();
        } catch (...) {
            // a posted operation's outcome is nobody's to examine
        }
    }
};

// The calls waiting for the UI thread. A pass runs what is queued, calls that arrive meanwhile
// included, and returns as soon as the queue is empty: it neither waits nor spins for a worker's
// next call, so the UI thread sleeps in its event loop between a worker's bursts. A pass that
// runs past one budget leaves the rest for the next pass, after the window has painted and
// handled its input.
class CallQueue
{
public:
    void wakeOn(QThread* uiThread) { m_waker.moveToThread(uiThread); }

    // Takes the calls of `token`'s threads out of the queue, in order; the others stay as they are.
    std::vector<QueuedCall> takeCallsOf(const StopToken& token)
    {
        std::vector<QueuedCall> taken;
        std::lock_guard<std::mutex> lock(m_mutex);
        const bool wasAbove = m_calls.size() > kResumeAt;
        std::deque<QueuedCall> others;
        for (QueuedCall& call : m_calls) {
            if (call.token.sameAs(token))
                taken.push_back(std::move(call));
            else
                others.push_back(std::move(call));
        }
        m_calls.swap(others);
        if (wasAbove && m_calls.size() <= kResumeAt)
            m_drained.notify_all();
        return taken;
    }

    // Waits while the queue is full (a worker far ahead of the UI thread), unless the call's thread
    // is stopped, which throws ThreadStopped.
    void enqueue(QueuedCall call)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_calls.size() >= kMaxQueued) {
            const StopToken token = call.token;
            lock.unlock();
            StopCallback wake(token, [this] {
                std::lock_guard<std::mutex> guard(m_mutex);
                m_drained.notify_all();
            });
            lock.lock();
            m_drained.wait(lock, [&] { return m_calls.size() <= kResumeAt || token.stopRequested(); });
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
    static constexpr std::chrono::milliseconds kPassBudget{5};
    static constexpr std::size_t kMaxQueued = 1 << 16;
    // A worker held back by a full queue goes on once the UI thread has run half of it: woken
    // after every batch instead, it would sleep and wake again for every few calls.
    static constexpr std::size_t kResumeAt = kMaxQueued / 2;
    // Calls taken from the queue under one lock: a worker posting cell writes and the UI thread
    // running them would otherwise meet at the lock once a call.
    static constexpr std::size_t kBatch = 64;

    void push(QueuedCall call) // with m_mutex held
    {
        m_calls.push_back(std::move(call));
        if (!m_drainPosted) {
            m_drainPosted = true;
            postDrain();
        }
    }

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
        std::vector<QueuedCall> batch;
        batch.reserve(kBatch);
        for (;;) {
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                if (m_calls.empty()) {
                    m_drainPosted = false;
                    return;
                }
                const bool wasAbove = m_calls.size() > kResumeAt;
                const std::size_t take = std::min(kBatch, m_calls.size());
                for (std::size_t i = 0; i < take; ++i) {
                    batch.push_back(std::move(m_calls.front()));
                    m_calls.pop_front();
                }
                if (wasAbove && m_calls.size() <= kResumeAt)
                    m_drained.notify_all();
            }
            for (std::size_t i = 0; i < batch.size(); ++i) {
                batch[i].run();
                if (Clock::now() >= deadline) {
                    // The rest after the window has had its turn, still ahead of later calls.
                    std::lock_guard<std::mutex> lock(m_mutex);
                    m_calls.insert(m_calls.begin(),
                                   std::make_move_iterator(batch.begin() + static_cast<std::ptrdiff_t>(i) + 1),
                                   std::make_move_iterator(batch.end()));
                    if (m_calls.empty())
                        m_drainPosted = false;
                    else
                        postDrain();
                    return;
                }
            }
            batch.clear();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_drained;
    std::deque<QueuedCall> m_calls;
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

// Throws ThreadStopped when the calling thread's stop was requested; otherwise queues `call` for
// the UI thread on behalf of the calling thread.
void Submit(QueuedCall call)
{
    call.token = CurrentStopToken();
    if (call.token.stopRequested())
        throw ThreadStopped{};
    Calls().enqueue(std::move(call));
}

} // namespace

void DispatchToUi(const std::function<void()>& op)
{
    if (IsUiThread()) {
        op();
        return;
    }
    // The queue keeps its own reference: the call may run after its thread stopped waiting.
    const auto call = std::make_shared<PendingCall>();
    call->op = op;
    call->token = CurrentStopToken();
    Submit(QueuedCall{call, {}, {}});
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

void RunQueuedCallsOf(const StopToken& token)
{
    if (!IsUiThread())
        return;
    for (QueuedCall& call : Calls().takeCallsOf(token))
        call.run();
}

void PostToUi(std::function<void()> op)
{
    if (IsUiThread()) {
        op();
        return;
    }
    Submit(QueuedCall{nullptr, std::move(op), {}});
}

} // namespace platform
