#pragma once

// A component member that only the UI thread may call states it with VANTORIN_ASSERT_UI_THREAD()
// as its first line. A call from another thread (a worker that bypassed the dispatcher) ends the
// process at once with the member's name, in every build: such a call races with the UI thread's
// own use of the widget, which ThreadSanitizer could only catch when the timing happens to show it.

#include "UiDispatcher.h"

namespace platform {

// Reports `member` as called off the UI thread and aborts.
[[noreturn]] void FailOffUiThread(const char* member);

} // namespace platform

#define VANTORIN_ASSERT_UI_THREAD()                                                                                    \
    do {                                                                                                               \
        if (!::platform::IsUiThread())                                                                                 \
            ::platform::FailOffUiThread(__PRETTY_FUNCTION__);                                                          \
    } while (false)
