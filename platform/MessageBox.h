#pragma once

// The message box: modal for the whole application, plain text. Callable from any thread (off the
// UI thread it runs through RunOnUiThread and waits for the answer).

#include "Text.h"

namespace platform {

// `flags` as the system's message box takes them: the low four bits choose the buttons (0 OK,
// 1 OK and Cancel, 2 Abort, Retry and Ignore, 3 Yes, No and Cancel, 4 Yes and No, 5 Retry and
// Cancel), the next four the icon (0 none, 16 error, 32 question, 48 warning, 64 information).
// Gives the pressed button: 1 OK, 2 Cancel, 3 Abort, 4 Retry, 5 Ignore, 6 Yes, 7 No. Closing the
// box counts as Cancel where there is one, and as OK in a box with OK alone.
int ShowMessageBox(const Text& content, int flags, const Text& caption);

} // namespace platform
