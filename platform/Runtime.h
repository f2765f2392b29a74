#pragma once

// The program's life cycle as the platform runs it: the end-of-program routine and the fatal
// run-time error report.

#include "Text.h"

namespace platform {

using EndRoutine = void (*)();

// Readies the platform for the program: the program's folder becomes the current folder, and the
// signals that ask a program to end close its windows (EndSignals.h).
void InitRuntime();

// Runs the UI thread's event loop while a window is shown; returns at once when none is.
void RunMessageLoop();

// Records the routine that the exit processing calls once; a later call replaces it.
void SetEndRoutine(EndRoutine routine);

// The exit processing of a normal end: calls the recorded routine once and clears the slot.
void RunEndRoutine();

// The run-time error report: a modal box titled "错误" with "运行时出错!", the code and the
// message, shown on the UI thread whichever thread raised it; then the process ends with exit
// code -1 and the end-of-program routine does not run. Code 0 shows the message alone.
[[noreturn]] void RaiseRuntimeError(int code, const Text& message);

} // namespace platform
