#include "EndSignals.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>

namespace platform {

namespace {

// The handler only wakes the UI thread, through this pipe: nothing else is safe in a handler.
int g_wakeWrite = -1;

void WakeUiThread(int)
{
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = write(g_wakeWrite, &byte, 1);
    errno = saved;
}

} // namespace

void EndOnSignals()
{
    int wake[2];
    if (g_wakeWrite >= 0 || pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    g_wakeWrite = wake[1];
    auto* notifier = new QSocketNotifier(wake[0], QSocketNotifier::Read, qApp);
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [fd = wake[0]] {
        char bytes[64];
        while (read(fd, bytes, sizeof bytes) > 0) {
        }
        // Open dialogs and boxes close too (as cancelled), so that the window's close ends the loop.
        QApplication::closeAllWindows();
    });
    struct sigaction action = {};
    action.sa_handler = &WakeUiThread;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP})
        sigaction(signal, &action, nullptr);
}

} // namespace platform
