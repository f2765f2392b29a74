#pragma once

// The program's entry routine: start-up, the message loop and the way to the end.

// Called once by main() after the platform's own start-up; returns 0 when the window is gone.
int ProgramEntry();

// The program's start-up hook; it does no work.
void StartupRoutine();
