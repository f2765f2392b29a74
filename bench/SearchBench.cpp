// SearchAll with the row pattern over listing pages of 20, 2,000 and 50,000 rows and over
// malformed pages. Prints each page's size, matches, time and MB/s, and the longest search.
// Goals: at least 200 MB/s on the 2,000-row page; no 5 MB page searched for longer than 2 s.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "collect/RowExtraction.h"
#include "platform/Regex.h"
#include "support/ListingPages.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Page
{
    const char* name;
    std::string text;
    int runs; // searches whose best time counts
};

} // namespace

int main()
{
    const Page pages[] = {
        {"20 rows", testsupport::ListingPage(20), 200},
        {"2,000 rows", testsupport::ListingPage(2000), 20},
        {"50,000 rows", testsupport::ListingPage(50000), 3},
        {"one open row, 4 KB", testsupport::OpenRowPage(4 << 10), 5},
        {"one open row, 64 KB", testsupport::OpenRowPage(64 << 10), 3},
        {"one open row, 5 MB", testsupport::OpenRowPage(5 << 20), 1},
        {"20,000 row starts, 5 MB", testsupport::RowStartsPage(20000), 1},
        {"rows without their end tag, 5 MB", testsupport::RowsWithoutEndPage(5 << 20), 1},
    };
    platform::regex pattern;
    platform::Compile(pattern, std::string(collect::RowPatternText), false);

    double longest = 0;
    const char* longestName = "";
    double listingRate = 0;
    std::printf("%-34s %10s %8s %10s %10s\n", "page", "bytes", "matches", "seconds", "MB/s");
    for (const auto& page : pages) {
        double best = 1e9;
        std::size_t matches = 0;
        for (int run = 0; run < page.runs; ++run) {
            const auto started = Clock::now();
            matches = platform::SearchAll(pattern, page.text).size();
            const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
            best = std::min(best, seconds);
            if (seconds > longest) {
                longest = seconds;
                longestName = page.name;
            }
        }
        const double rate = static_cast<double>(page.text.size()) / best / 1e6;
        if (std::string(page.name) == "2,000 rows")
            listingRate = rate;
        std::printf("%-34s %10zu %8zu %10.4f %10.1f\n", page.name, page.text.size(), matches, best, rate);
    }
    std::printf("2,000-row page: %.1f MB/s (goal: at least 200)\n", listingRate);
    std::printf("longest search: %.3f s, %s (goal: no 5 MB page over 2 s)\n", longest, longestName);
    return 0;
}
