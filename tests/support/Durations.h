#pragma once

// Durations as the tests compare and print them: GoogleTest shows a std::chrono::duration as its
// raw bytes, so a timed bound is written EXPECT_LT(Ms(took), Ms(20ms)) and fails with
// "took 27.9 ms" rather than "8-byte object <94-B7 AA-01 ...>".

#include <chrono>
#include <ostream>

namespace testsupport {

struct Milliseconds
{
    double count;

    friend bool operator<(Milliseconds a, Milliseconds b) { return a.count < b.count; }
    friend bool operator>(Milliseconds a, Milliseconds b) { return a.count > b.count; }
    friend bool operator<=(Milliseconds a, Milliseconds b) { return a.count <= b.count; }
    friend bool operator>=(Milliseconds a, Milliseconds b) { return a.count >= b.count; }
    friend void PrintTo(Milliseconds d, std::ostream* out) { *out << d.count << " ms"; }
};

template <typename Rep, typename Period> Milliseconds Ms(std::chrono::duration<Rep, Period> d)
{
    return {std::chrono::duration<double, std::milli>(d).count()};
}

} // namespace testsupport
