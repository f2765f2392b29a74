#include "UiDispatcher.h"

#include "StopToken.h"

#include <QCoreApplication>
#include <QThread>

#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>

namespace platform {

namespace {

struct PendingCall
{
    enum class State { Pending, Done, Refused };

    std::mutex mutex;
    std::condition_variable changed;
    State state = State::Pending;
    std::function<void()> op;
    StopToken token;
    std::exception_ptr error;

    void runOnUiThread()
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (state != State::Pending)
            return;
        if (token.stopRequested()) {
            state = State::Refused;
        } else {
            try {
                op();
            } catch (...) {
                error = std::current_exception();
            }
            state = State::Done;
        }
        changed.notify_all();
    }

    void refuse()
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (state == State::Pending)
            state = State::Refused;
        changed.notify_all();
    }
};

} // namespace

bool IsUiThread()
{
    const QCoreApplication* app = QCoreApplication::instance();
    return !app || QThread::currentThread() == app->thread();
}

void DispatchToUi(const std::function<void()>& op)
{
    if (IsUiThread()) {
        op();
        return;
    }
    const StopToken token = CurrentStopToken();
    if (token.stopRequested())
        throw ThreadStopped{};

    auto call = std::make_shared<PendingCall>();
    call->op = op;
    call->token = token;
    // The queued call keeps its own reference: it may run after this thread has given up waiting.
    QMetaObject::invokeMethod(QCoreApplication::instance(), [call] { call->runOnUiThread(); }, Qt::QueuedConnection);

    PendingCall::State state;
    {
        StopCallback wake(token, [call] { call->refuse(); });
        std::unique_lock<std::mutex> lock(call->mutex);
        call->changed.wait(lock, [&] { return call->state != PendingCall::State::Pending; });
        state = call->state;
    }
    if (state == PendingCall::State::Refused)
        throw ThreadStopped{};
    if (call->error)
        std::rethrow_exception(call->error);
}

} // namespace platform
