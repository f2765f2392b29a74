#pragma once

// Waiting on the UI thread for what other threads do, with its events handled meanwhile.

#include <chrono>
#include <thread>

#include <QCoreApplication>
#include <QEventLoop>

namespace testsupport {

// Pumps the UI thread's events until `done` holds or the time is up; false when it is up. A short
// sleep between passes leaves the processor to the threads that `done` waits for.
template <typename Done> bool PumpUntil(Done done, std::chrono::milliseconds limit = std::chrono::seconds(5))
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

} // namespace testsupport
