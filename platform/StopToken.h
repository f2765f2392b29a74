#pragma once

// Stop requests of one collection. A StopSource is held by whoever may stop the work; StopTokens
// are read by the work itself (the page read, the pattern search, the UI dispatcher). A thread's
// current token is the one the work on that thread answers to.

#include <cstdint>
#include <functional>
#include <memory>

namespace platform {

class StopState;

// Thrown by an operation that refuses to run, or gives up, because its thread's stop was requested.
// The thread's start routine catches it; it never crosses a C callback.
struct ThreadStopped
{
};

class StopToken
{
public:
    StopToken() = default; // never stopped
    bool stopRequested() const;
    // Runs `store` unless a stop was requested, atomically with respect to requestStop(): a store
    // either happens before the stop or not at all. Throws ThreadStopped when stopped. `store`
    // must be short and must not touch the token.
    void commit(const std::function<void()>& store) const;
    // Whether both answer to the same stop (two never-stopped tokens do).
    bool sameAs(const StopToken& other) const { return m_state == other.m_state; }

private:
    friend class StopSource;
    friend class StopCallback;
    explicit StopToken(std::shared_ptr<StopState> state)
        : m_state(std::move(state))
    {}
    std::shared_ptr<StopState> m_state;
};

class StopSource
{
public:
    StopSource();
    StopToken token() const { return StopToken(m_state); }
    // Sets the token and runs every registered callback before it returns. Idempotent.
    void requestStop() const;
    bool stopRequested() const;

private:
    std::shared_ptr<StopState> m_state;
};

// Calls `onStop` once when the token's stop is requested (at once, if it already was). The
// destructor waits for a callback that is running, so `onStop` may use what the owner holds.
// `onStop` must not block and must not touch the token.
class StopCallback
{
public:
    StopCallback(const StopToken& token, std::function<void()> onStop);
    ~StopCallback();
    StopCallback(const StopCallback&) = delete;
    StopCallback& operator=(const StopCallback&) = delete;

private:
    std::shared_ptr<StopState> m_state;
    std::uint64_t m_id = 0;
};

// The calling thread's token (a never-stopped one where none was set).
StopToken CurrentStopToken();

// Makes `token` the calling thread's token for the scope's length.
class CurrentStopTokenScope
{
public:
    explicit CurrentStopTokenScope(StopToken token);
    ~CurrentStopTokenScope();
    CurrentStopTokenScope(const CurrentStopTokenScope&) = delete;
    CurrentStopTokenScope& operator=(const CurrentStopTokenScope&) = delete;

private:
    StopToken m_previous;
};

// Throws ThreadStopped when the calling thread's stop was requested.
void ThrowIfStopped();

} // namespace platform
