#pragma once

// Collection threads, named by integer handles as the program's globals keep them. Each thread
// runs with a stop token of its own; ending a thread requests that stop, and the thread's work
// (page reads, searches, UI operations) gives up at once. Call from the UI thread.

namespace platform {

using ThreadRoutine = void (*)();

// Starts `routine` on a new thread and stores its handle (above 0) in `handle`, or 0 when no thread
// could be made. Threads that have ended are joined first; a stopped one that still ends its wait
// is not waited for.
bool StartThread(ThreadRoutine routine, int& handle);

// Requests the stop of the thread; the handle stays valid. False for an unknown handle.
bool ForceEndThread(int handle);

// True while the thread runs and no stop was requested for it.
bool IsThreadActive(int handle);

// Waits until the thread has returned (a stopped thread returns promptly).
void JoinThread(int handle);

// Stops every thread and waits until none holds the shared state: the end of the program. A
// stopped thread that still ends a wait for the network or a file is left to end on its own.
void EndAllThreads();

// The state that collection threads share with the UI thread: the program's globals. A collection
// thread holds it from its start to its end, except while it waits for something outside the
// program (SharedStateReleased); the UI thread takes it (SharedStateGuard) before it changes or
// frees that state. A stopped thread never takes it back, so whoever takes it after a stop waits
// at most for the rest of the step the thread was in, never for the network or a file.
class SharedStateGuard
{
public:
    SharedStateGuard();
    ~SharedStateGuard();
    SharedStateGuard(const SharedStateGuard&) = delete;
    SharedStateGuard& operator=(const SharedStateGuard&) = delete;
};

// Lets go of the calling thread's hold on the shared state for the scope's length, for a wait in
// which the thread touches none of it. At the end the hold is taken back, unless the thread's stop
// was requested by then: a stopped thread holds nothing afterwards and must end without touching
// the shared state. Does nothing on a thread that holds no shared state.
class SharedStateReleased
{
public:
    SharedStateReleased();
    ~SharedStateReleased();
    SharedStateReleased(const SharedStateReleased&) = delete;
    SharedStateReleased& operator=(const SharedStateReleased&) = delete;

private:
    bool m_released = false;
};

} // namespace platform
