// SearchAll with the row pattern over listing pages of 20, 2,000 and 50,000 rows and over
// malformed pages of the shapes that search longest. Prints, for each page, its size, its matches,
// and the median and the range (min-max) of its search times, with the MB/s of the median.
// Goals: at least 1 GB/s on the 2,000-row page; no malformed 5 MB page searched for longer than
// 0.2 s (the median of its slowest shape). The last two lines carry the figures.

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "BenchServices.h"
#include "collect/RowExtraction.h"
#include "platform/Regex.h"
#include "support/ListingPages.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Page
{
    const char* name;
    std::string text;
    int runs;
    bool malformed5MB = false;
};

double MBps(std::size_t bytes, double seconds)
{
    return static_cast<double>(bytes) / seconds / 1e6;
}

} // namespace

int main()
{
    using namespace testsupport;
    constexpr std::size_t k5MB = 5 << 20;
    const Page pages[] = {
        {"20 rows", ListingPage(20), 2001},
        {"2,000 rows", ListingPage(2000), 301},
        {"50,000 rows", ListingPage(50000), 11},
        {"one open row, 4 KB", OpenRowPage(4 << 10), 51},
        {"one open row, 64 KB", OpenRowPage(64 << 10), 21},
        {"one open row, 5 MB", OpenRowPage(k5MB), 11, true},
        {"one open row in capitals, 5 MB", UpperCase(OpenRowPage(k5MB)), 11, true},
        {"20,000 row starts, 5 MB", RowStartsPage(20000), 11, true},
        {"rows without their end tag, 5 MB", RowsWithoutEndPage(k5MB), 11, true},
        {"rows cut before the last link, 5 MB", RowsCutBeforeResultLinkPage(k5MB), 11, true},
        {"a row start, then cell openings, 5 MB", RowStartThenCellOpeningsPage(k5MB), 11, true},
        {"a row start, then link ends, 5 MB", RowStartThenLinkEndsPage(k5MB), 11, true},
        {"a row start, then blanks, 5 MB", RowStartThenBlanksPage(k5MB), 11, true},
    };
    platform::regex pattern;
    platform::Compile(pattern, std::string(collect::RowPatternText), false);

    double listingRate = 0;
    bench::Spread slowest{0, 0, 0};
    const char* slowestName = "";
    std::printf("%-40s %9s %7s %9s %19s %8s\n", "page", "bytes", "matches", "median s", "min-max s", "MB/s");
    for (const auto& page : pages) {
        std::vector<double> seconds;
        std::size_t matches = 0;
        for (int run = 0; run < page.runs; ++run) {
            const auto started = Clock::now();
            matches = platform::SearchAll(pattern, page.text).size();
            seconds.push_back(std::chrono::duration<double>(Clock::now() - started).count());
        }
        const bench::Spread t = bench::SpreadOf(seconds);
        const double rate = MBps(page.text.size(), t.median);
        std::printf("%-40s %9zu %7zu %9.5f %9.5f-%-9.5f %8.1f\n", page.name, page.text.size(), matches, t.median, t.min,
                    t.max, rate);
        if (std::string(page.name) == "2,000 rows") {
            listingRate = rate;
            std::printf("%-40s %45s %.1f-%.1f\n", "", "MB/s range", MBps(page.text.size(), t.max),
                        MBps(page.text.size(), t.min));
        }
        if (page.malformed5MB && t.median > slowest.median) {
            slowest = t;
            slowestName = page.name;
        }
    }
    std::printf("slowest malformed 5 MB page: %s, median %.3f s (%.3f-%.3f) (goal: at most 0.2 s)\n", slowestName,
                slowest.median, slowest.min, slowest.max);
    std::printf("2,000-row page: median %.1f MB/s (goal: at least 1000)\n", listingRate);
    std::printf("malformed seconds: %.3f\n", slowest.median);
    std::printf("search MB/s: %.1f\n", listingRate);
    return 0;
}
