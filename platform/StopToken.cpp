/*
 * Carries a stop from a StopSource to running work through one shared StopState, which lives as
 * long as any source, token or callback holds it. The mutex orders the stop against commits and
 * callback registration, while polling reads just the atomic flag. A thread-local holds each
 * thread's current token.
 */
#include "StopToken.h"

#include <atomic>
#include <map>
#include <mutex>

namespace platform {

class StopState
{
public:
    std::mutex mutex;
    std::atomic<bool> stopped{false};
    // Starts at 1 because an id of 0 marks a StopCallback that registered nothing.
    std::uint64_t nextId = 1;
    std::map<std::uint64_t, std::function<void()>> callbacks;
};

namespace {
thread_local StopToken t_current;
}

bool StopToken::stopRequested() const
{
    return m_state && m_state->stopped.load(std::memory_order_acquire);
}

void StopToken::commit(const std::function<void()>& store) const
{
    if (!m_state) {
        store();
        return;
    }
    // Held through store(), so a concurrent requestStop() waits; calling requestStop() from inside
    // store() would deadlock.
    std::lock_guard<std::mutex> lock(m_state->mutex);
    if (m_state->stopped.load(std::memory_order_relaxed))
        throw ThreadStopped{};
    store();
}

StopSource::StopSource()
    : m_state(std::make_shared<StopState>())
{}

void StopSource::requestStop() const
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    if (m_state->stopped.exchange(true, std::memory_order_acq_rel))
        return;
    // Runs under the lock, which is what makes ~StopCallback wait for a running callback.
    for (auto& entry : m_state->callbacks)
        entry.second();
}

bool StopSource::stopRequested() const
{
    return m_state->stopped.load(std::memory_order_acquire);
}

StopCallback::StopCallback(const StopToken& token, std::function<void()> onStop)
    : m_state(token.m_state)
{
    if (!m_state)
        return;
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        if (!m_state->stopped.load(std::memory_order_relaxed)) {
            m_id = m_state->nextId++;
            m_state->callbacks.emplace(m_id, std::move(onStop));
            return;
        }
    }
    // Reached with the lock released and m_id still 0, so the destructor has nothing to erase.
    onStop();
}

StopCallback::~StopCallback()
{
    if (!m_state || m_id == 0)
        return;
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->callbacks.erase(m_id);
}

StopToken CurrentStopToken()
{
    return t_current;
}

CurrentStopTokenScope::CurrentStopTokenScope(StopToken token)
    : m_previous(t_current)
{
    t_current = std::move(token);
}

CurrentStopTokenScope::~CurrentStopTokenScope()
{
    t_current = std::move(m_previous);
}

void ThrowIfStopped()
{
    if (t_current.stopRequested())
        throw ThreadStopped{};
}

} // namespace platform
