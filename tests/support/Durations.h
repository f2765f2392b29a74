#pragma once

// Durations as the tests compare and print them. GoogleTest shows a std::chrono::duration as its
// raw bytes ("8-byte object <94-B7 AA-01 ...>"); a timed bound is written
// EXPECT_LT(Milliseconds(took), 20.0) and fails with the time in milliseconds.

#include <chrono>

namespace testsupport {

template <typename Duration> double Milliseconds(Duration duration)
{
    return std::chrono::duration<double, std::milli>(duration).count();
}

} // namespace testsupport
