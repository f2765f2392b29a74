#pragma once

// Collection threads, named by integer handles as the program's globals keep them. Each thread
// runs with a stop token of its own; ending a thread requests that stop, and the thread's work
// (page reads, searches, UI operations) gives up at once. Call from the UI thread.

namespace platform {

using ThreadRoutine = void (*)();

// Starts `routine` on a new thread and stores its handle (above 0) in `handle`, or 0 when no thread
// could be made. Threads that have already ended or been stopped are joined first.
bool StartThread(ThreadRoutine routine, int& handle);

// Requests the stop of the thread; the handle stays valid. False for an unknown handle.
bool ForceEndThread(int handle);

// True while the thread runs and no stop was requested for it.
bool IsThreadActive(int handle);

// Waits until the thread has returned (a stopped thread returns promptly).
void JoinThread(int handle);

// Stops every thread and waits for all of them: the end of the program.
void EndAllThreads();

} // namespace platform
