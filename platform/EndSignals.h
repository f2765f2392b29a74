#pragma once

// The signals that ask a program to end (SIGTERM, as at logout; SIGINT; SIGHUP) end this one as
// its window's close does: every window closes, the message loop ends and the program's own end
// runs. A signal that comes while an event handler runs takes effect once it has returned.

namespace platform {

// Installs the handlers; the UI thread, once, with the application object made.
void EndOnSignals();

} // namespace platform
